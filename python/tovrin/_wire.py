"""The wire codec of Tovrin (docs/protocol.md): descriptors, events and replies as bytes,
and the mapping between descriptors and Python values."""

import datetime as _dt
import math
import os
import pathlib
import struct
import urllib.parse

_LDT_OFFSET_1904 = _dt.datetime(1904, 1, 1, tzinfo=_dt.timezone.utc)
_URL_SAFE = "-._~/!$&'()*+,;=:@"

ATOM, LIST, RECORD = 0, 1, 2
KEYWORD_NAMES = {}  # keyword code → the dictionary's name for it, filled by the package


_code_bytes = {}
_code_texts = {}


def code_bytes(code):
    """The four wire bytes of a four-character code (Mac OS Roman, reversed)."""
    b = _code_bytes.get(code)
    if b is None:
        b = code.encode("mac_roman")
        if len(b) != 4:
            raise ValueError("a four-character code has four characters: %r" % (code,))
        b = b[::-1]
        if len(_code_bytes) < 4096:  # the codes a program uses are few; texts may be many
            _code_bytes[code] = b
    return b


def code_text(raw):
    t = _code_texts.get(raw)
    if t is None:
        t = bytes(raw)[::-1].decode("mac_roman")
        if len(_code_texts) < 4096:
            _code_texts[bytes(raw)] = t
    return t


class Keyword:
    """The key of a keyword entry of a record (the «pnam» of a script), with the name the
    dictionary gives it ("name"), when it gives one."""

    __slots__ = ("code", "name")

    def __init__(self, code, name=None):
        code_bytes(code)
        self.code = code
        self.name = name

    def __eq__(self, other):
        return isinstance(other, Keyword) and other.code == self.code

    def __hash__(self):
        return hash(("Keyword", self.code))

    def __repr__(self):
        return "Keyword(%r%s)" % (self.code, ", %r" % self.name if self.name else "")


class Enum:
    """An enumerated or type code, such as the text ordering 'aÂe5'."""

    __slots__ = ("code",)

    def __init__(self, code):
        if isinstance(code, int):
            code = struct.pack(">I", code).decode("mac_roman")
        code_bytes(code)
        self.code = code

    def __eq__(self, other):
        return isinstance(other, Enum) and other.code == self.code

    def __hash__(self):
        return hash(("Enum", self.code))

    def __repr__(self):
        return "Enum(%r)" % (self.code,)


class Descriptor:
    """Any other descriptor, carried unchanged: its type code and its data bytes."""

    __slots__ = ("type", "data")

    def __init__(self, type, data=b""):
        code_bytes(type)
        self.type = type
        self.data = bytes(data)

    def __eq__(self, other):
        return isinstance(other, Descriptor) and (other.type, other.data) == (self.type, self.data)

    def __hash__(self):
        return hash((self.type, self.data))

    def __repr__(self):
        return "Descriptor(%r, %r)" % (self.type, self.data)


# ---------------------------------------------------------------- packing

_T_UTXT, _T_LONG, _T_DOUB = code_bytes("utxt"), code_bytes("long"), code_bytes("doub")
_T_LIST, _T_RECO, _T_TRUE, _T_FALS = (code_bytes("list"), code_bytes("reco"),
                                      code_bytes("true"), code_bytes("fals"))
_T_TYPE, _T_ENUM, _T_RDAT, _T_FURL = (code_bytes("type"), code_bytes("enum"),
                                      code_bytes("rdat"), code_bytes("furl"))
_T_LDT, _T_NULL, _K_USRF = code_bytes("ldt "), code_bytes("null"), code_bytes("usrf")
_MSNG = code_bytes("msng")
_pack_hdr = struct.Struct("<B4sI").pack
_EMPTY_RECORD = _pack_hdr(RECORD, _T_RECO, 0)


def _atom(type_raw, data):
    return _pack_hdr(ATOM, type_raw, len(data)) + data


def resolve_path(path, base=None):
    """An absolute, lexically normalised path ("." and ".." resolved as text)."""
    p = os.fspath(path)
    if not p.startswith("/"):
        p = os.path.join(base or os.getcwd(), p)
    p = os.path.normpath(p)
    return "/" + p.lstrip("/") if p.startswith("//") else p


def file_url(path):
    return "file://" + urllib.parse.quote(resolve_path(path), safe=_URL_SAFE)


def pack(v, out):
    """Appends the descriptor of a Python value to the list of byte strings out."""
    if v is None:
        out.append(_atom(_T_TYPE, _MSNG))
    elif v is True:
        out.append(_pack_hdr(ATOM, _T_TRUE, 0))
    elif v is False:
        out.append(_pack_hdr(ATOM, _T_FALS, 0))
    elif type(v) is str or isinstance(v, str):
        d = v.encode("utf-16-le", "surrogatepass")
        out.append(_pack_hdr(ATOM, _T_UTXT, len(d)))
        out.append(d)
    elif isinstance(v, int):
        if -2147483648 <= v < 2147483647:
            out.append(_atom(_T_LONG, struct.pack("<i", v)))
        else:
            out.append(_atom(_T_DOUB, struct.pack("<d", float(v))))
    elif isinstance(v, float):
        out.append(_atom(_T_DOUB, struct.pack("<d", v)))
    elif isinstance(v, (list, tuple)):
        out.append(_pack_hdr(LIST, _T_LIST, len(v)))
        for item in v:
            pack(item, out)
    elif isinstance(v, dict):
        pack_record(v, out)
    elif isinstance(v, (bytes, bytearray, memoryview)):
        out.append(_atom(_T_RDAT, bytes(v)))
    elif isinstance(v, os.PathLike):
        out.append(_atom(_T_FURL, file_url(v).encode("utf-8")))
    elif isinstance(v, _dt.datetime):
        if v.tzinfo is None:
            v = v.astimezone()  # local time, as in the value syntax
        seconds = math.floor((v - _LDT_OFFSET_1904).total_seconds())
        out.append(_atom(_T_LDT, struct.pack("<q", seconds)))
    elif isinstance(v, _dt.date):
        pack(_dt.datetime(v.year, v.month, v.day), out)
    elif isinstance(v, Enum):
        out.append(_atom(_T_ENUM, code_bytes(v.code)))
    elif isinstance(v, Keyword):
        out.append(_atom(_T_TYPE, code_bytes(v.code)))
    elif isinstance(v, Descriptor):
        out.append(_atom(code_bytes(v.type), v.data))
    else:
        raise TypeError("Tovrin has no value for %s" % type(v).__name__)


def _keyword_of_label(key):
    if isinstance(key, Keyword):
        return key.code
    if len(key) == 6 and key[0] == "«" and key[5] == "»":
        return key[1:5]
    return None


def pack_record(d, out, names=None):
    entries, user = [], []
    for key, value in d.items():
        kw = _keyword_of_label(key)
        if kw is None and names is not None and key in names:
            kw = names[key]
        if kw is not None:
            entries.append((kw, value))
        elif isinstance(key, str):
            user.append((key, value))
        else:
            raise TypeError("record labels are texts or Keywords, not %s" % type(key).__name__)
    n = len(entries) + (1 if user else 0)
    out.append(_pack_hdr(RECORD, _T_RECO, n))
    for kw, value in entries:
        out.append(code_bytes(kw))
        pack(value, out)
    if user:
        out.append(_K_USRF)
        out.append(_pack_hdr(LIST, _T_LIST, 2 * len(user)))
        for key, value in user:
            pack(key, out)
            pack(value, out)


def encode_event(transaction, event_class, event_id, params, attributes=None):
    """One framed event. params: (code, value) pairs, '----' the direct parameter; a value
    that is already packed bytes (a Packed) goes in as it is."""
    body = [_pack_event_hdr(1, transaction, code_bytes(event_class), code_bytes(event_id))]
    if attributes:
        body.append(_pack_hdr(RECORD, _T_RECO, len(attributes)))
        for code, value in attributes:
            body.append(code_bytes(code))
            pack(value, body)
    else:
        body.append(_EMPTY_RECORD)
    body.append(_pack_hdr(RECORD, _T_RECO, len(params)))
    for code, value in params:
        body.append(code_bytes(code))
        if type(value) is str:  # the usual argument, packed here without a call
            d = value.encode("utf-16-le", "surrogatepass")
            body.append(_pack_hdr(ATOM, _T_UTXT, len(d)))
            body.append(d)
        elif isinstance(value, Packed):
            body.append(value.raw)
        else:
            pack(value, body)
    payload = b"".join(body)
    return _pack_len(len(payload)) + payload


_pack_event_hdr = struct.Struct("<BQ4s4s").pack
_pack_len = struct.Struct("<I").pack


class Packed:
    """A value packed ahead (an object specifier, say)."""

    __slots__ = ("raw",)

    def __init__(self, raw):
        self.raw = raw


def packed(v):
    out = []
    pack(v, out)
    return Packed(b"".join(out))


def record_raw(type_code, entries):
    """A packed record of the given type; entries: (code, Packed or value)."""
    out = [_pack_hdr(RECORD, code_bytes(type_code), len(entries))]
    for code, value in entries:
        out.append(code_bytes(code))
        if isinstance(value, Packed):
            out.append(value.raw)
        else:
            pack(value, out)
    return Packed(b"".join(out))


def null_raw():
    return Packed(_pack_hdr(ATOM, _T_NULL, 0))


def code_atom(type_code, code):
    return Packed(_atom(code_bytes(type_code), code_bytes(code)))


# ---------------------------------------------------------------- unpacking

_unpack_hdr = struct.Struct("<B4sI").unpack_from
_TEXT_TYPES = {code_bytes("utxt"), code_bytes("ut16"), code_bytes("utf8"), code_bytes("TEXT"),
               code_bytes("STXT"), code_bytes("itxt")}


class Decoder:
    """Reads descriptors from a payload, checking every length against what remains."""

    def __init__(self, data, pos, keyword_names=None):
        self.data = data
        self.pos = pos
        self.names = keyword_names

    def raw(self, depth=0):
        """(form, type bytes, data or children) of the next descriptor."""
        node, self.pos = raw_at(self.data, self.pos, len(self.data), depth)
        return node


def raw_at(data, pos, end, depth=0):
    """The descriptor at data[pos:end] as (form, type bytes, data or children), and the
    position after it."""
    if depth > 256:
        raise ValueError("descriptors nest too deeply")
    if pos + 9 > end:
        raise ValueError("a descriptor runs past the end of the message")
    form, t, n = _unpack_hdr(data, pos)
    pos += 9
    if form == ATOM:
        if pos + n > end:
            raise ValueError("an atom runs past the end of the message")
        return (form, t, data[pos:pos + n]), pos + n
    if form == LIST:
        items = []
        for _ in range(n):
            item, pos = raw_at(data, pos, end, depth + 1)
            items.append(item)
        return (form, t, items), pos
    if form == RECORD:
        entries = []
        for _ in range(n):
            if pos + 4 > end:
                raise ValueError("a record runs past the end of the message")
            k = data[pos:pos + 4]
            item, pos = raw_at(data, pos + 4, end, depth + 1)
            entries.append((k, item))
        return (form, t, entries), pos
    raise ValueError("unknown descriptor form %d" % form)


def _text(t, d):
    if t == _T_UTXT:
        return bytes(d[:len(d) & ~1]).decode("utf-16-le", "surrogatepass")
    if t == code_bytes("utf8"):
        return bytes(d).decode("utf-8", "replace")
    if t == code_bytes("ut16"):
        s = bytes(d[:len(d) & ~1])
        if s[:2] == b"\xfe\xff":
            return s[2:].decode("utf-16-be", "surrogatepass")
        return s.decode("utf-16-le" if s[:2] != b"\xff\xfe" else "utf-16", "surrogatepass")
    if t == code_bytes("itxt"):
        d = d[6:]
    return bytes(d).decode("mac_roman")


_INTS = {code_bytes("shor"): "<h", code_bytes("ushr"): "<H", code_bytes("long"): "<i",
         code_bytes("magn"): "<I", code_bytes("comp"): "<q", code_bytes("ucom"): "<Q"}
_NONES = {code_bytes("msng"), _T_NULL, _T_TYPE}


def value(node, names=None):
    """The Python value of a decoded descriptor. names: keyword code → name, for records
    keyed by names (None: keyed by Keyword)."""
    form, t, d = node
    if t == _T_UTXT and form == ATOM and type(d) is bytes and not len(d) & 1:  # the usual value
        return d.decode("utf-16-le", "surrogatepass")
    if form == LIST:
        return [value(item, names) for item in d]
    if form == RECORD:
        return _record(d, names, None if t == _T_RECO else code_text(t))
    if t in _TEXT_TYPES:
        return _text(t, d)
    if t in _INTS:
        fmt = _INTS[t]
        if len(d) != struct.calcsize(fmt):
            return None
        return struct.unpack(fmt, d)[0]
    if t == _T_DOUB:
        return struct.unpack("<d", d)[0] if len(d) == 8 else None
    if t == code_bytes("sing"):
        return struct.unpack("<f", d)[0] if len(d) == 4 else None
    if t == _T_TRUE:
        return True
    if t == _T_FALS:
        return False
    if t == code_bytes("bool"):
        return bool(d and d[0])
    if t in _NONES:
        return None
    if t == _T_LDT:
        if len(d) != 8:
            return None
        seconds = struct.unpack("<q", d)[0]
        try:
            return _LDT_OFFSET_1904 + _dt.timedelta(seconds=seconds)
        except OverflowError:
            return Descriptor("ldt ", d)
    if t == _T_RDAT:
        return bytes(d)
    if t == _T_FURL:
        url = bytes(d).decode("utf-8", "replace")
        if url.lower().startswith("file://"):
            rest = url[7:]
            if rest.startswith("localhost/"):
                rest = rest[9:]
            return pathlib.Path(urllib.parse.unquote(rest.split("?")[0].split("#")[0]))
        return url
    if t in (_T_ENUM, code_bytes("prop")) and len(d) == 4:
        return Enum(code_text(bytes(d)))
    # Rectangles and points as scripts see them: [left, top, right, bottom], [h, v].
    if t == code_bytes("qdrt") and len(d) == 8:
        top, left, bottom, right = struct.unpack("<4h", d)
        return [left, top, right, bottom]
    if t == code_bytes("QDpt") and len(d) == 4:
        v, h = struct.unpack("<2h", d)
        return [h, v]
    return Descriptor(code_text(t), d)


def _record(entries, names, class_code):
    out = {}
    if class_code is not None:
        out[Keyword("pcls")] = Enum(class_code)
    for k, node in entries:
        if k == _K_USRF:
            if node[0] != LIST:
                continue
            items = node[2]
            for i in range(0, len(items) - 1, 2):
                label = value(items[i], names)
                if isinstance(label, (list, dict)):
                    label = repr(label)
                out[label] = value(items[i + 1], names)
            continue
        code = code_text(bytes(k))
        if names is not None and code in names and names[code] not in out:
            out[names[code]] = value(node, names)
        else:
            out[Keyword(code, KEYWORD_NAMES.get(code))] = value(node, names)
    return out

"""Tovrin from Python: the commands of the Tovrin daemon as methods, over its Unix socket.

    import tovrin
    with tovrin.Tovrin() as t:
        t.find_text(r"b+", in_="abbbc")              # ['bbb']
        t.sort_list(["file10", "file2"], ordering="natural-order")
        t.get_file_info("notes.txt", including_only=["size"])
        t.get("quitWhenIdle")

Pure Python (standard library only). It speaks the wire protocol of docs/protocol.md on
the daemon's socket directly, starting the daemon as the tovrin client does when none
answers. Values map to Python types: text str, integer int, real float, boolean bool,
missing value None, list list, record dict (keyword entries keyed by Keyword, or by
their dictionary names with names=True), date datetime, file reference pathlib.Path, raw
data bytes, constants Enum; anything else is a Descriptor. A command's error raises
TovrinError(number, message).

Every command of the dictionary is a method named after its term ("find text" →
find_text); its arguments are keyword arguments named after their terms ("replacing
with" → replacing_with, "in" → in_) or their keys (stringToSearch). Constants may be
given by term ("natural-order"), files as paths relative to the current folder.
"""

import difflib
import select
import errno
import json
import keyword as _pykeyword
import os
import pathlib
import shutil
import socket
import stat
import struct
import time

from ._wire import Descriptor, Enum, Keyword, resolve_path
from . import _wire

__all__ = ["Tovrin", "TovrinError", "Keyword", "Enum", "Descriptor", "connect", "socket_path"]


class TovrinError(Exception):
    """A command's error: its number and its English message."""

    def __init__(self, number, message):
        super().__init__(number, message)
        self.number = number
        self.message = message

    def __str__(self):
        return "error %d: %s" % (self.number, self.message)


def socket_path():
    """$TOVRIN_SOCKET, else $XDG_RUNTIME_DIR/tovrin/socket, else /tmp/tovrin-$UID/socket."""
    s = os.environ.get("TOVRIN_SOCKET")
    if s:
        return s
    xdg = os.environ.get("XDG_RUNTIME_DIR")
    base = xdg + "/tovrin" if xdg else "/tmp/tovrin-%d" % os.getuid()
    return base + "/socket"


def _load_dictionary():
    with open(os.path.join(os.path.dirname(__file__), "dictionary.json"), encoding="utf-8") as f:
        return json.load(f)


_DICT = _load_dictionary()
_NAMES = {}  # keyword code → dictionary name
_CODES = {}  # dictionary name → keyword code
for _fields in _DICT["recordTypes"].values():
    for _f in _fields:
        _NAMES.setdefault(_f["code"], _f["key"])
        _CODES.setdefault(_f["key"], _f["code"])
_wire.KEYWORD_NAMES = _NAMES


def _snake(term):
    out = []
    for word in term.replace("-", " ").split():
        out.append(word.lower())
    name = "_".join(out)
    return name + "_" if _pykeyword.iskeyword(name) else name


def _kebab(term):
    return term.replace(" ", "-").replace("_", "-").lower()


def _find_daemon():
    exe = os.environ.get("TOVRIN_DAEMON")
    if exe:
        return exe
    found = shutil.which("tovrind")
    if found:
        return found
    client = shutil.which("tovrin")
    if client:
        beside = os.path.join(os.path.dirname(os.path.realpath(client)), "tovrind")
        if os.access(beside, os.X_OK):
            return beside
    return None


class _RefusedSocket(ConnectionError):
    """A socket that failed the checks below: never retried, never replaced by a launch."""


def _check_folder(folder):
    """The socket's folder must be this user's alone (another user could have made it first
    under /tmp): a real folder, owned by this user, with no permissions for anyone else.
    True when it is so, False when it is missing; ConnectionError otherwise."""
    try:
        st = os.lstat(folder)
    except FileNotFoundError:
        return False
    if not stat.S_ISDIR(st.st_mode):
        raise _RefusedSocket("the socket folder %s is not a folder (a link or another kind of "
                              "file); refusing to use it" % folder)
    if st.st_uid != os.geteuid():
        raise _RefusedSocket("the socket folder %s belongs to uid %d, not to this user (uid %d); "
                              "refusing to use it" % (folder, st.st_uid, os.geteuid()))
    if st.st_mode & 0o077:
        raise _RefusedSocket("the socket folder %s has permissions %04o; it must be accessible to "
                              "its owner only (0700); refusing to use it" % (folder, st.st_mode & 0o7777))
    return True


def _check_peer(sock, path):
    """The listening process must run as this user; nothing has been sent yet."""
    creds = sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
    _, uid, _ = struct.unpack("3i", creds)
    if uid != os.geteuid():
        raise _RefusedSocket("the process listening at %s runs as uid %d, not as this user (uid %d); "
                              "refusing to use it" % (path, uid, os.geteuid()))


def _launch(daemon, path):
    """Starts the daemon detached from this process, as the client does."""
    daemon = os.path.abspath(daemon)  # the daemon starts in /
    folder = os.path.dirname(path)
    os.makedirs(folder, mode=0o700, exist_ok=True)
    if not _check_folder(folder):
        raise ConnectionError("cannot create the socket folder %s" % folder)
    log = os.path.join(folder, "tovrind.log")
    env = dict(os.environ, TOVRIN_SOCKET=path)
    pid = os.fork()
    if pid == 0:  # pragma: no cover - the child
        try:
            os.setsid()
            if os.fork() != 0:
                os._exit(0)
            devnull = os.open(os.devnull, os.O_RDWR)
            err = os.open(log, os.O_WRONLY | os.O_CREAT | os.O_APPEND | os.O_NOFOLLOW, 0o600)
            os.dup2(devnull, 0)
            os.dup2(devnull, 1)
            os.dup2(err, 2)
            os.closerange(3, 1024)
            os.chdir("/")
            os.execve(daemon, [daemon], env)
        finally:
            os._exit(127)
    os.waitpid(pid, 0)
    return log


class _Method:
    """One command of the dictionary, callable with keyword arguments."""

    def __init__(self, spec):
        self.spec = spec
        self.args = {}
        for a in spec["args"]:
            for name in (_snake(a["term"]), _snake(a["term"]).rstrip("_"), a["key"], _kebab(a["term"])):
                self.args.setdefault(name, a)
        # The codes of the arguments that Tovrin._convert leaves as they are when given a
        # text (the usual case: no constants, files or paths), so that texts skip it.
        self.plain_text = {a["code"] for a in spec["args"] if _takes_text_as_it_is(a)}
        self.plain_direct = "direct" in spec and _takes_text_as_it_is(spec["direct"])

    def event(self, client, direct, kwargs):
        spec = self.spec
        params = []
        if direct is not _NOTHING:
            if "direct" not in spec:
                raise TypeError("%s takes no direct parameter" % _snake(spec["term"]))
            params.append(("----", direct if self.plain_direct and type(direct) is str
                           else client._convert(spec["direct"], direct)))
        seen = set()
        for name, v in kwargs.items():
            a = self.args.get(name)
            if a is None:
                near = difflib.get_close_matches(name, [_snake(x["term"]) for x in spec["args"]], 1)
                raise TypeError("%s has no argument %r%s" % (
                    _snake(spec["term"]), name, " (did you mean %s?)" % near[0] if near else ""))
            if a["code"] in seen:
                raise TypeError("argument %r given twice" % a["key"])
            seen.add(a["code"])
            code = a["code"]
            params.append((code, v if type(v) is str and code in self.plain_text else client._convert(a, v)))
        attributes = []
        if spec.get("needsDisplay"):
            for var, code in (("DISPLAY", "disp"), ("XAUTHORITY", "xaut")):
                if os.environ.get(var):
                    attributes.append((code, os.environ[var]))
        return spec["eventClass"], spec["eventId"], params, attributes


_NOTHING = object()


def _takes_text_as_it_is(arg):
    """Whether Tovrin._convert gives a text for this argument back unchanged."""
    t = arg["type"]
    return not (t == "constant" or (t in ("anything", "list") and arg.get("enumeration"))
                or t in ("file", "list of file") or arg.get("namesFiles"))


def _cores_to_spare():
    """Whether the process runs where at least four cores are there for it (as the
    daemon decides whether its threads may watch for work)."""
    try:
        cores = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cores = os.cpu_count() or 1
    if cores < 4:
        return False
    try:
        with open("/sys/fs/cgroup/cpu.max") as f:
            quota, period = f.read().split()[:2]
        if quota != "max" and float(quota) / float(period) < 4:
            return False
    except (OSError, ValueError):
        pass
    return True


_WATCH_SECONDS = 150e-6 if _cores_to_spare() else 0
_unpack_size = struct.Struct("<I").unpack_from
_unpack_kind_tx = struct.Struct("<BQ").unpack_from
_K_RESULT, _K_ERRN, _K_ERRS = _wire.code_bytes("----"), _wire.code_bytes("errn"), _wire.code_bytes("errs")


def _is_relative_path(t):
    if not t or t[0] in "/<" or t.startswith("file:"):
        return False
    colon, slash = t.find(":"), t.find("/")
    if colon >= 0 and (slash < 0 or colon < slash):
        return False
    return t.strip() != "" and not t.lstrip().startswith("<")


class Tovrin:
    """A connection to the Tovrin daemon.

    Tovrin(socket=None, launch=True, names=False, timeout=None): socket is the daemon's
    socket (default socket_path()); launch starts the daemon when none answers; names
    keys the keyword entries of results by their dictionary names ("size") instead of
    Keyword objects; timeout (seconds) bounds the wait for each reply. One connection
    serves one thread at a time.
    """

    def __getattr__(self, name):
        # Only for names no attribute has: a misspelt command gets the nearest one.
        raise _no_command(name)

    def __init__(self, socket=None, launch=True, names=False, timeout=None):
        self.socket_path = socket or socket_path()
        self.names = names
        self._sock = self._connect(launch)
        self._sock.settimeout(timeout)
        self._buf = bytearray()
        self._poller = self._polled = None  # a poll of self._sock, made when first needed
        self._chunk = bytearray(1 << 16)
        self._view = memoryview(self._chunk)
        self._tx = 0

    # -------------------------------------------------------------- connection

    def _connect(self, launch):
        try:
            return self._try_connect()
        except _RefusedSocket:
            raise
        except OSError as e:
            if not launch or e.errno not in (errno.ENOENT, errno.ECONNREFUSED):
                raise ConnectionError("no Tovrin daemon answers at %s (%s)" % (self.socket_path, e.strerror))
        daemon = _find_daemon()
        if not daemon:
            raise ConnectionError("tovrind was found neither on PATH nor beside tovrin")
        log = _launch(daemon, self.socket_path)
        deadline = time.monotonic() + 5
        delay = 0.001
        while True:
            try:
                return self._try_connect()
            except _RefusedSocket:
                raise
            except OSError:
                if time.monotonic() >= deadline:
                    raise ConnectionError("started tovrind, but it did not answer at %s within 5 "
                                          "seconds (its log: %s)" % (self.socket_path, log))
                time.sleep(delay)
                delay = min(delay * 2, 0.02)

    def _try_connect(self):
        # Checked before every attempt, so nothing is sent to a socket someone else planted.
        if not _check_folder(os.path.dirname(os.path.abspath(self.socket_path))):
            raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), self.socket_path)
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(self.socket_path)
            _check_peer(s, self.socket_path)
        except BaseException:
            s.close()
            raise
        return s

    def close(self):
        if self._sock is not None:
            self._sock.close()
            self._sock = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # -------------------------------------------------------------- events

    def _read_any(self):
        """(transaction, decoded reply) of the next reply to arrive."""
        buf = self._buf
        while True:
            if len(buf) >= 4:
                n = struct.unpack_from("<I", buf)[0]
                if len(buf) >= 4 + n:
                    payload = bytes(buf[4:4 + n])
                    del buf[:4 + n]
                    kind, got = struct.unpack_from("<BQ", payload)
                    if kind != 2:
                        raise ConnectionError("the Tovrin daemon sent a message that is no reply")
                    return got, _wire.raw_at(payload, 9, n)[0]
            # Into a buffer made once: recv(n) would allocate n bytes for every read.
            got = self._receive()
            if not got:
                raise ConnectionError("the Tovrin daemon closed the connection before it answered")
            if not buf and got >= 13 and _unpack_size(self._chunk)[0] == got - 4:
                # The usual read: one whole reply and nothing else, read from where it came.
                payload = bytes(self._view[4:got])
                kind, tx = _unpack_kind_tx(payload)
                if kind != 2:
                    raise ConnectionError("the Tovrin daemon sent a message that is no reply")
                return tx, _wire.raw_at(payload, 9, got - 4)[0]
            buf += self._view[:got]

    def _receive(self):
        """One read of the socket. Where cores are to spare, an answer that is not there
        yet is looked for again for a moment before the process sleeps for it: most
        answers come within tens of microseconds, less than it takes to be woken."""
        sock = self._sock
        if _WATCH_SECONDS and sock.gettimeout() is None:
            # Looked for with poll, which answers "not yet" without the exception that
            # a non-blocking read raises (a third of the time of each look).
            if self._poller is None or self._polled is not sock:
                self._poller = select.poll()
                self._poller.register(sock.fileno(), select.POLLIN)
                self._polled = sock
            look = self._poller.poll
            clock = time.perf_counter
            until = clock() + _WATCH_SECONDS
            while not look(0) and clock() < until:
                pass
        return sock.recv_into(self._chunk)

    def _read_available(self):
        """The replies that one read of the socket completes (non-blocking socket)."""
        try:
            n = self._sock.recv_into(self._chunk)
        except BlockingIOError:
            return []
        if not n:
            raise ConnectionError("the Tovrin daemon closed the connection before it answered")
        buf = self._buf
        buf += self._view[:n]
        done = []
        pos = 0
        while len(buf) - pos >= 4:
            size = struct.unpack_from("<I", buf, pos)[0]
            if len(buf) - pos < 4 + size:
                break
            payload = bytes(buf[pos + 4:pos + 4 + size])
            pos += 4 + size
            if payload[0] != 2:
                raise ConnectionError("the Tovrin daemon sent a message that is no reply")
            done.append((struct.unpack_from("<Q", payload, 1)[0], _wire.raw_at(payload, 9, size)[0]))
        del buf[:pos]
        return done

    def _result(self, node):
        form, t, entries = node
        if form != _wire.RECORD:
            raise ConnectionError("the Tovrin daemon sent a malformed reply")
        if len(entries) == 1 and entries[0][0] == _K_RESULT:  # the usual answer: a result alone
            return _wire.value(entries[0][1], _NAMES if self.names else None)
        result, number, message = _NOTHING, None, ""
        for k, item in entries:
            if k == _K_RESULT:
                result = item
            elif k == _K_ERRN:
                number = _wire.value(item)
            elif k == _K_ERRS:
                message = _wire.value(item)
        if number is not None:
            raise TovrinError(number, message)
        if result is _NOTHING:
            return None
        return _wire.value(result, _NAMES if self.names else None)

    def _round_trip(self, event_class, event_id, params, attributes=()):
        self._tx += 1
        tx = self._tx
        self._sock.sendall(_wire.encode_event(tx, event_class, event_id, params, attributes))
        while True:
            got, node = self._read_any()
            if got == tx:  # else a reply of an earlier, abandoned request
                return self._result(node)

    # -------------------------------------------------------------- arguments

    def _convert(self, arg, v):
        """A Python value for an argument of the dictionary, in the form its type wants."""
        t = arg["type"]
        if t == "constant" and isinstance(v, str):
            terms = _DICT["enumerations"].get(arg.get("enumeration"), [])
            for en in terms:
                if _kebab(en["term"]) == _kebab(v):
                    return Enum(en["code"])
            near = difflib.get_close_matches(_kebab(v), [_kebab(e["term"]) for e in terms], 1)
            raise ValueError("%r is not a constant of %s%s" % (
                v, arg["term"] or "the direct parameter", " (did you mean %s?)" % near[0] if near else ""))
        if t in ("anything", "list") and arg.get("enumeration"):
            # A value that names enumerators (one, or a list): terms become constants;
            # other strings are the command's to judge, unless they are a term's typo.
            if isinstance(v, str):
                return self._term(arg, v)
            if isinstance(v, (list, tuple)):
                return [self._term(arg, item) if isinstance(item, str) else item for item in v]
        if t in ("file", "list of file"):
            return self._files(v, always=True)
        if arg.get("namesFiles"):
            return self._files(v, always=False)
        if self.names and isinstance(v, dict):
            return _wire.Packed(self._named_record(v))
        return v

    def _term(self, arg, v):
        terms = _DICT["enumerations"].get(arg.get("enumeration"), [])
        for en in terms:
            if _kebab(en["term"]) == _kebab(v):
                return Enum(en["code"])
            if en["code"] == v:
                return v
        near = difflib.get_close_matches(_kebab(v), [_kebab(e["term"]) for e in terms], 1, 0.8)
        if near:
            raise ValueError("%r is not a constant of %s (did you mean %s?)" % (
                v, arg["term"] or "the direct parameter", near[0]))
        return v

    def _files(self, v, always):
        if isinstance(v, os.PathLike):
            return pathlib.Path(resolve_path(v))
        if isinstance(v, str) and (always or _is_relative_path(v)):
            if v.startswith("file://"):
                return v
            return pathlib.Path(resolve_path(v))
        if isinstance(v, (list, tuple)):
            return [self._files(item, always) for item in v]
        return v

    def _named_record(self, d):
        out = []
        _wire.pack_record(d, out, _CODES)
        return b"".join(out)

    # -------------------------------------------------------------- the interface

    def call(self, command, direct=_NOTHING, **args):
        """Runs a command named by its class (TVRFindIt) or term (find-text) with
        arguments by key or term."""
        m = _METHODS.get(command) or _METHODS.get(_snake(command))
        if m is None:
            near = difflib.get_close_matches(command, list(_METHODS), 1)
            raise AttributeError("Tovrin has no command %r%s" % (
                command, " (did you mean %s?)" % near[0] if near else ""))
        return self._round_trip(*m.event(self, direct, args))

    def get(self, path):
        """Reads a property: "quitWhenIdle", "progWin.progMessage", "tovrinScreens[2].tovrinBounds"."""
        return self._round_trip("core", "getd", [("----", _specifier(path))])

    def set(self, path, value):
        """Changes a property."""
        self._round_trip("core", "setd", [("----", _specifier(path)), ("data", value)])

    def pipeline(self):
        """Commands queued and sent together, their answers read as they come:

            p = t.pipeline()
            for s in texts:
                p.find_text("b+", in_=s)
            results = p.run()       # in order; a command's error raises TovrinError

        run(errors="return") puts each error in the list in place of its result."""
        return Pipeline(self)

    def quit(self):
        """Ends the daemon after its running commands have answered."""
        try:
            self._round_trip("aevt", "quit", [])
        except ConnectionError:
            pass


class Pipeline:
    """Queued commands of one connection (Tovrin.pipeline)."""

    # The daemon takes up to 256 commands of a connection at a time; a window below that
    # keeps it busy without the two sides waiting for each other to read.
    _WINDOW = 240

    def __init__(self, client):
        self._client = client
        self._events = []

    def call(self, command, direct=_NOTHING, **args):
        m = _METHODS.get(command) or _METHODS.get(_snake(command))
        if m is None:
            raise _no_command(command)
        self._events.append(m.event(self._client, direct, args))
        return len(self._events) - 1

    def __getattr__(self, name):
        if name not in _METHODS:
            raise _no_command(name)
        return lambda direct=_NOTHING, **args: self.call(name, direct, **args)

    def run(self, errors="raise"):
        c = self._client
        events, self._events = self._events, []
        first = c._tx + 1
        frames = []
        for event_class, event_id, params, attributes in events:
            c._tx += 1
            frames.append(_wire.encode_event(c._tx, event_class, event_id, params, attributes))
        replies = [None] * len(events)
        sent = got = 0
        out = b""
        sock = c._sock
        timeout = sock.gettimeout()
        sock.setblocking(False)
        try:
            # A window of requests in flight, topped up as answers come; writing and
            # reading interleave, so neither side waits for the other to read.
            while got < len(events):
                while not out and sent < len(events) and sent - got < self._WINDOW:
                    k = min(len(events), got + self._WINDOW)
                    out = b"".join(frames[sent:k])
                    sent = k
                want_write = [sock] if out else []
                readable, writable, _ = select.select([sock], want_write, [], timeout)
                if not readable and not writable:
                    raise TimeoutError("the Tovrin daemon did not answer in time")
                if writable:
                    try:
                        n = sock.send(out)
                        out = out[n:]
                    except BlockingIOError:
                        pass
                if readable:
                    for tx, node in c._read_available():
                        k = tx - first
                        if 0 <= k < len(events) and replies[k] is None:
                            replies[k] = node
                            got += 1
        finally:
            sock.settimeout(timeout)
        results = []
        for node in replies:
            try:
                results.append(c._result(node))
            except TovrinError as e:
                if errors == "raise":
                    raise
                results.append(e)
        return results


def _property(code, container=None):
    return _wire.record_raw("obj ", [("want", _wire.code_atom("type", "prop")),
                                     ("form", _wire.code_atom("enum", "prop")),
                                     ("seld", _wire.code_atom("type", code)),
                                     ("from", container or _wire.null_raw())])


def _element(cls, form, seld):
    return _wire.record_raw("obj ", [("want", _wire.code_atom("type", cls)),
                                     ("form", _wire.code_atom("enum", form)),
                                     ("seld", seld), ("from", _wire.null_raw())])


def _specifier(path):
    """The object specifier of a property path, as the tovrin client reads it."""
    def bad(why):
        return TovrinError(-1728, "Can’t get %s: %s." % (path, why))
    first, _, rest = path.partition(".")
    index = None
    if "[" in first:
        first, _, sel = first.partition("[")
        if not sel.endswith("]"):
            raise bad("missing ]")
        index = sel[:-1]
    for p in _DICT["properties"]:
        if p["name"] == first and not rest and index is None:
            return _property(p["code"])
    for o in _DICT["propertyObjects"]:
        if o["name"] == first and index is None:
            if not rest:
                return _property(o["code"])
            for p in o["properties"]:
                if p["name"] == rest:
                    return _property(p["code"], _property(o["code"]))
            raise bad("no such property")
    for e in _DICT["elements"]:
        if e["name"] == first:
            if index is None:
                if rest:
                    raise bad("expected [")
                return _element(e["code"], "indx", _wire.code_atom("abso", "all "))
            if index.startswith('"') and index.endswith('"') and len(index) >= 2:
                container = _element(e["code"], "name", _wire.packed(index[1:-1]))
            else:
                try:
                    container = _element(e["code"], "indx", _wire.packed(int(index)))
                except ValueError:
                    raise bad("bad element index") from None
            if not rest:
                return container
            for p in e["properties"]:
                if p["name"] == rest:
                    return _property(p["code"], container)
            raise bad("no such property")
    raise bad("no such property")


_METHODS = {}


def _no_command(name):
    if name.startswith("_"):
        return AttributeError(name)
    near = difflib.get_close_matches(_snake(name), [_snake(c["term"]) for c in _DICT["commands"]], 1)
    return AttributeError("Tovrin has no command %r%s" % (
        name, " (did you mean %s?)" % near[0] if near else ""))


def _add_method(spec):
    m = _Method(spec)
    name = _snake(spec["term"])

    def method(self, direct=_NOTHING, **args):
        return self._round_trip(*m.event(self, direct, args))

    method.__name__ = name
    method.__qualname__ = "Tovrin." + name
    lines = [spec.get("help", "")]
    if "direct" in spec:
        lines.append("direct: %s%s" % (spec["direct"]["type"], " — " + spec["direct"].get("help", "")))
    for a in spec["args"]:
        lines.append("%s (%s): %s" % (_snake(a["term"]), a["type"], a.get("help", "")))
    method.__doc__ = "\n\n".join(lines)
    _METHODS[name] = m
    _METHODS[spec["class"]] = m
    _METHODS[_kebab(spec["term"])] = m
    if not hasattr(Tovrin, name):
        setattr(Tovrin, name, method)


for _spec in _DICT["commands"]:
    _add_method(_spec)


def connect(**kwargs):
    """Tovrin(**kwargs)."""
    return Tovrin(**kwargs)

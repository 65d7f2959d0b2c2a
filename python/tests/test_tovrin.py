"""The Python module against a real tovrind on a private runtime folder.

Run with TOVRIN_BINARY_DIR set to the folder of a test build's programs (CTest does):
    TOVRIN_BINARY_DIR=build/test-bin python3 -m unittest discover -s python/tests
"""
import datetime
import os
import pathlib
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import tovrin  # noqa: E402

BIN = os.path.abspath(os.environ.get("TOVRIN_BINARY_DIR", os.path.join(os.path.dirname(__file__), "../../build/test-bin")))


class WithDaemon(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp(prefix="tovrin-python-")
        cls.socket = os.path.join(cls.base, "run", "tovrin", "socket")
        os.environ["TOVRIN_DAEMON"] = os.path.join(BIN, "tovrind")
        # Saved settings of the test's own, not the user's.
        os.environ["XDG_CONFIG_HOME"] = os.path.join(cls.base, "config")
        cls.t = tovrin.Tovrin(socket=cls.socket)  # starts the daemon

    @classmethod
    def tearDownClass(cls):
        cls.t.quit()
        cls.t.close()
        shutil.rmtree(cls.base, ignore_errors=True)

    def echo(self, v, names=False):
        t = tovrin.Tovrin(socket=self.socket, names=names) if names else self.t
        return t._round_trip("Tovr", "Echo", [("----", v)])

    def test_commands_are_methods_with_keyword_arguments(self):
        t = self.t
        self.assertEqual(t.find_text(r"b+", in_="abbbc"), ["bbb"])
        self.assertEqual(t.find_text(r"b+", stringToSearch="abbbc"), ["bbb"])
        self.assertEqual(t.sort_list(["file10", "File2", "file1"], ordering="natural-order"),
                         ["file1", "File2", "file10"])
        # Terms name enumerators in a value that names them too, one or a list.
        self.assertEqual(t.modify_string("ab", doing="upper-case"), "AB")
        self.assertEqual(t.modify_string(" ab", doing=["upper-case", "trim"]), "AB")
        with self.assertRaisesRegex(ValueError, "did you mean upper-case"):
            t.modify_string("ab", doing="uper-case")
        with self.assertRaisesRegex(AttributeError, "did you mean find_text"):
            t.find_txt("a")
        with self.assertRaisesRegex(AttributeError, "did you mean find_text"):
            t.pipeline().find_txt("a")
        self.assertEqual(t.call("TVRFindIt", "b+", stringToSearch="abbbc"), ["bbb"])
        self.assertEqual(t.call("find-text", "b+", in_="abbbc"), ["bbb"])
        self.assertIn("regular expression", tovrin.Tovrin.find_text.__doc__)

    def test_values_map_to_python_types(self):
        when = datetime.datetime(2024, 3, 5, 14, 7, 9, tzinfo=datetime.timezone.utc)
        cases = [
            ("text", "héllo 😀", "héllo 😀"),
            ("unpaired surrogate", "a\udc00", "a\udc00"),
            ("integer", 42, 42),
            ("wide integer", 2 ** 40, float(2 ** 40)),
            ("real", 2.5, 2.5),
            ("booleans", [True, False], [True, False]),
            ("missing value", None, None),
            ("nested list", [1, ["a", []]], [1, ["a", []]]),
            ("text longer than one read", "ab\u00e9" * 70000, "ab\u00e9" * 70000),
            ("date", when, when),
            ("bytes", b"\x00\xff", b"\x00\xff"),
            ("absolute path", pathlib.Path("/a b/c%.txt"), pathlib.Path("/a b/c%.txt")),
            ("constant", tovrin.Enum("aÂe5"), tovrin.Enum("aÂe5")),
            ("record", {"x": 1, tovrin.Keyword("pnam"): "n"}, {"x": 1, tovrin.Keyword("pnam"): "n"}),
            ("other descriptor", tovrin.Descriptor("zzzz", b"\x01"), tovrin.Descriptor("zzzz", b"\x01")),
            ("rectangle", tovrin.Descriptor("qdrt", b"\x16\x00\x60\xfa\x84\x03\x00\x00"), [-1440, 22, 0, 900]),
            ("point", tovrin.Descriptor("QDpt", b"\x3c\x03\xa0\x05"), [1440, 828]),
        ]
        for name, given, want in cases:
            with self.subTest(name):
                got = self.echo(given)
                self.assertEqual(got, want)
                self.assertEqual(type(got), type(want))
        # A relative path is the current folder's; a naive date is local time.
        self.assertEqual(self.echo(pathlib.Path("x")), pathlib.Path(os.getcwd(), "x"))
        local = datetime.datetime(2024, 3, 5, 14, 7, 9)
        self.assertEqual(self.echo(local), local.astimezone())

    def test_keyword_entries_by_name(self):
        with tempfile.TemporaryDirectory() as d:
            p = pathlib.Path(d, "notes.txt")
            p.write_text("hello")
            info = self.t.get_file_info(p, including_only=["size"])
            self.assertEqual(info[tovrin.Keyword("ptsz")], 5)
            self.assertEqual([k.name for k in info], ["name", "size"])
            named = tovrin.Tovrin(socket=self.socket, names=True)
            self.assertEqual(named.get_file_info(p, including_only=["size"]),
                             {"name": "notes.txt", "size": 5})
            # Names are read back as keyword entries.
            self.assertEqual(named._round_trip("Tovr", "Echo", [("----", named._convert(
                {"type": "anything"}, {"size": 1}))]), {"size": 1})
            named.close()

    def test_errors(self):
        with self.assertRaises(tovrin.TovrinError) as e:
            self.t.find_text("", in_="x")
        self.assertEqual((e.exception.number, e.exception.message),
                         (1014, "Direct parameter cannot be an empty string."))
        with self.assertRaises(TypeError) as e:
            self.t.find_text("a", inn="x")
        self.assertIn("did you mean in_?", str(e.exception))
        with self.assertRaises(ValueError) as e:
            self.t.sort_list([1], ordering="natral-order")
        self.assertIn("did you mean natural-order?", str(e.exception))
        with self.assertRaises(AttributeError):
            self.t.call("fnd-text")
        with self.assertRaises(TovrinError if False else tovrin.TovrinError) as e:
            self.t.get("noSuchThing")
        self.assertEqual(e.exception.number, -1728)
        with self.assertRaises(TypeError):
            self.echo(object())

    def test_pipeline_answers_in_order(self):
        p = self.t.pipeline()
        words = ["a" + "b" * (k % 7) for k in range(700)]  # more than one window
        for w in words:
            p.find_text("b+", in_=w)
        p.find_text("", in_="x")
        got = p.run(errors="return")
        self.assertEqual(got[:-1], [["b" * (k % 7)] if k % 7 else [] for k in range(700)])
        self.assertIsInstance(got[-1], tovrin.TovrinError)
        self.assertEqual(got[-1].number, 1014)
        p.find_text("", in_="x")
        with self.assertRaises(tovrin.TovrinError):
            p.run()
        # The connection serves one-at-a-time calls again afterwards.
        self.assertEqual(self.t.find_text("c", in_="abc"), ["c"])

    def test_properties(self):
        self.t.set("quitWhenIdle", False)
        self.assertIs(self.t.get("quitWhenIdle"), False)

    def test_same_answers_as_the_client(self):
        # The module and `tovrin call --json` give the same results for the same request.
        env = dict(os.environ, TOVRIN_SOCKET=self.socket)
        out = subprocess.run([os.path.join(BIN, "tovrin"), "call", "--json"], env=env,
                             input='{"command":"split-string","direct":"a,b","args":{"splitting-at":","}}\n',
                             capture_output=True, text=True, check=True).stdout
        self.assertEqual(out, '{"result":["a","b"]}\n')
        self.assertEqual(self.t.split_string("a,b", splitting_at=","), ["a", "b"])


class WithoutDaemon(unittest.TestCase):
    def test_no_daemon_and_no_launch(self):
        with tempfile.TemporaryDirectory() as d:
            with self.assertRaises(ConnectionError):
                tovrin.Tovrin(socket=os.path.join(d, "socket"), launch=False)

    def test_a_socket_folder_that_is_not_this_users_alone_is_refused(self):
        with tempfile.TemporaryDirectory() as d:
            folder = os.path.join(d, "tovrin")
            os.mkdir(folder, 0o700)
            os.chmod(folder, 0o755)
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            listener.bind(os.path.join(folder, "socket"))
            listener.listen(4)
            listener.setblocking(False)
            try:
                for launch in (False, True):
                    with self.assertRaisesRegex(ConnectionError, "the socket folder %s has permissions 0755" % folder):
                        tovrin.Tovrin(socket=os.path.join(folder, "socket"), launch=launch)
                with self.assertRaises(BlockingIOError):
                    listener.accept()  # nobody connected
                self.assertFalse(os.path.exists(os.path.join(folder, "tovrind.log")))
            finally:
                listener.close()

    def test_truncated_reply_is_refused(self):
        with self.assertRaises(ValueError):
            tovrin._wire.Decoder(b"\x00utxt\x10\x00\x00\x00ab", 0).raw()
        # Cut anywhere, a nested reply is refused as malformed, never misread.
        out = []
        tovrin._wire.pack({tovrin.Keyword("----"): [1, "é", [b"\x00"], {"k": None}]}, out)
        whole = b"".join(out)
        node, end = tovrin._wire.raw_at(whole, 0, len(whole))
        self.assertEqual(end, len(whole))
        self.assertEqual(tovrin._wire.value(node), {tovrin.Keyword("----"): [1, "é", [b"\x00"], {"k": None}]})
        for cut in range(len(whole)):
            with self.subTest(cut=cut), self.assertRaises(ValueError):
                tovrin._wire.raw_at(whole[:cut], 0, cut)


if __name__ == "__main__":
    unittest.main()

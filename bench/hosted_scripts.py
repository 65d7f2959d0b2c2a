"""Hosted scripts against the ways a caller would do the same work from outside, all
against one daemon of this build, each figure the median of its rounds:

  1. 100,000 TVRMungeList calls made by a Lua script inside the daemon (tovrin.call,
     one `tovrin run-it`), beside the same 100,000 requests through one `tovrin call
     --json` pipe (pipelined: a writer thread feeds the client while the answers are
     read) and through the Python module's pipeline.  Target: in-process at least 10x
     faster than the pipe.
  2. One `tovrin run-it` of `return 1` beside the round trip of a validation-only command
     (TVRTestForEquality with one file: error 1221 before any work), both as one-shot
     client processes and on one connection from Python.  Target: at most 2x.

    python3 bench/hosted_scripts.py BUILD_DIR [N] [ROUNDS]
"""
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "python"))
import tovrin  # noqa: E402

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build-release"))
n = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
oneshots = 100

base = tempfile.mkdtemp(prefix="tovrin-hostedbench-")
os.makedirs(os.path.join(base, "tovrin"), mode=0o700)
sock = os.path.join(base, "tovrin", "socket")
env = dict(os.environ, XDG_RUNTIME_DIR=base, TOVRIN_SOCKET=sock)
env.pop("DISPLAY", None)
os.environ["TOVRIN_DAEMON"] = os.path.join(build, "tovrind")
client = os.path.join(build, "tovrin")
t = tovrin.Tovrin(socket=sock)

LIST = [3, 1, 2]
SCRIPT = """
local l = {3, 1, 2}
local r
for i = 1, %d do r = tovrin.call('TVRMungeList', l) end
assert(r[1] == 1 and r[3] == 3)
return #r
""" % n
REQUEST = json.dumps({"command": "TVRMungeList", "direct": LIST}) + "\n"
VALIDATION = json.dumps({"command": "TVRTestForEquality", "direct": [{"$file": "/etc/hostname"}]}) + "\n"


def run_it(source):
    p = subprocess.run([client, "run-it", "-", "--do-return", "true"], input=source.encode(),
                       env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if p.returncode != 0:
        raise SystemExit("run-it failed: %s" % p.stderr.decode())
    return p.stdout.decode()


def lua_in_process():
    start = time.perf_counter()
    out = run_it(SCRIPT)
    elapsed = time.perf_counter() - start
    assert out.strip() == "3", out
    return elapsed


def json_pipe():
    p = subprocess.Popen([client, "call", "--json"], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    start = time.perf_counter()

    def feed():
        line = REQUEST.encode()
        for _ in range(n):
            p.stdin.write(line)
        p.stdin.close()

    w = threading.Thread(target=feed)
    w.start()
    last = None
    for _ in range(n):
        last = p.stdout.readline()
    elapsed = time.perf_counter() - start
    w.join()
    p.wait()
    assert json.loads(last) == {"result": [1, 2, 3]}, last
    return elapsed


def python_pipeline():
    start = time.perf_counter()
    pl = t.pipeline()
    for _ in range(n):
        pl.call("TVRMungeList", LIST)
    r = pl.run()
    elapsed = time.perf_counter() - start
    assert r[-1] == [1, 2, 3], r[-1]
    return elapsed


def oneshot(args, stdin):
    start = time.perf_counter()
    for _ in range(oneshots):
        subprocess.run([client] + args, input=stdin, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
    return (time.perf_counter() - start) / oneshots


def oneshot_run_it():
    return oneshot(["run-it", "-"], b"return 1")


def oneshot_validation():
    return oneshot(["call", "--json"], VALIDATION.encode())


def connection(fn):
    def timed():
        k = 2000
        start = time.perf_counter()
        for _ in range(k):
            fn()
        return (time.perf_counter() - start) / k
    return timed


def module_run_it():
    assert t.call("TVRRunIt", ["return 1"]) is True


def module_validation():
    try:
        t.call("TVRTestForEquality", [pathlib.Path("/etc/hostname")])
    except tovrin.TovrinError as e:
        assert e.number == 1221, e


def median(f):
    return sorted(f() for _ in range(rounds))[rounds // 2]


try:
    t.get("quitWhenIdle")  # starts the daemon
    lua = median(lua_in_process)
    pipe = median(json_pipe)
    py = median(python_pipeline)
    os_run = median(oneshot_run_it)
    os_val = median(oneshot_validation)
    rt_run = median(connection(module_run_it))
    rt_val = median(connection(module_validation))
finally:
    t.quit()
    t.close()

print("%d TVRMungeList calls, median of %d rounds" % (n, rounds))
print("  Lua tovrin.call in-process (one run-it) %8.3f s (%9.0f/s)" % (lua, n / lua))
print("  tovrin call --json pipe, pipelined      %8.3f s (%9.0f/s)   in-process %.1fx faster (target >= 10x)"
      % (pipe, n / pipe, pipe / lua))
print("  Python module pipeline                  %8.3f s (%9.0f/s)   in-process %.1fx faster"
      % (py, n / py, py / lua))
print("run-it of `return 1` beside a validation-only command (TVRTestForEquality, error 1221)")
print("  one-shot client process   run-it %7.3f ms   validation %7.3f ms   ratio %.2f (target <= 2)"
      % (os_run * 1e3, os_val * 1e3, os_run / os_val))
print("  round trip on a connection run-it %7.3f ms   validation %7.3f ms   ratio %.2f (target <= 2)"
      % (rt_run * 1e3, rt_val * 1e3, rt_run / rt_val))

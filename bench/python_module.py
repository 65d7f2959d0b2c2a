"""10,000 commands from Python through the tovrin module on the socket, beside the same
commands through a `tovrin call --json` subprocess pipe, both against the same daemon, in
two ways of calling:
  - one at a time: send a request, wait for its answer, send the next;
  - pipelined: every request written ahead, the answers read as they come (the module's
    Tovrin.pipeline(); for the pipe, a writer thread feeding the client while the answers
    are read).
Prints each side's time and rate, and the ratio, for both.

    python3 bench/python_module.py BUILD_DIR [N] [ROUNDS]
"""
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "python"))
import tovrin  # noqa: E402

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build-release"))
n = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3

base = tempfile.mkdtemp(prefix="tovrin-pybench-")
sock = os.path.join(base, "tovrin", "socket")
os.environ["TOVRIN_DAEMON"] = os.path.join(build, "tovrind")
t = tovrin.Tovrin(socket=sock)
texts = ["item %d abbbc" % k for k in range(n)]


def module_one_at_a_time():
    start = time.perf_counter()
    for s in texts:
        r = t.find_text("b+", in_=s)
    assert r == ["bbb"], r
    return time.perf_counter() - start


def module_pipelined():
    start = time.perf_counter()
    p = t.pipeline()
    for s in texts:
        p.find_text("b+", in_=s)
    r = p.run()
    assert len(r) == n and r[-1] == ["bbb"], r[-1]
    return time.perf_counter() - start


def start_pipe():
    env = dict(os.environ, TOVRIN_SOCKET=sock)
    return subprocess.Popen([os.path.join(build, "tovrin"), "call", "--json"], env=env,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE)


def request(s):
    return json.dumps({"command": "TVRFindIt", "direct": "b+", "args": {"stringToSearch": s}}) + "\n"


def pipe_one_at_a_time():
    p = start_pipe()
    start = time.perf_counter()
    for s in texts:
        p.stdin.write(request(s).encode())
        p.stdin.flush()
        r = json.loads(p.stdout.readline())
    elapsed = time.perf_counter() - start
    assert r == {"result": ["bbb"]}, r
    p.stdin.close()
    p.wait()
    return elapsed


def pipe_pipelined():
    p = start_pipe()
    start = time.perf_counter()

    def feed():
        for s in texts:
            p.stdin.write(request(s).encode())
        p.stdin.close()

    w = threading.Thread(target=feed)
    w.start()
    results = [json.loads(p.stdout.readline()) for _ in texts]
    elapsed = time.perf_counter() - start
    w.join()
    p.wait()
    assert results[-1] == {"result": ["bbb"]}, results[-1]
    return elapsed


def median(f):
    return sorted(f() for _ in range(rounds))[rounds // 2]


try:
    rows = []
    for name, mod, pipe in (("one at a time", module_one_at_a_time, pipe_one_at_a_time),
                            ("pipelined", module_pipelined, pipe_pipelined)):
        m, p = median(mod), median(pipe)
        rows.append((name, m, p))
finally:
    t.quit()
    t.close()
print("%d find-text commands from Python, median of %d rounds" % (n, rounds))
for name, m, p in rows:
    print("  %-14s tovrin module %7.3f s (%7.0f/s)   call --json pipe %7.3f s (%7.0f/s)   module %.1fx faster"
          % (name, m, n / m, p, n / p, p / m))
print("  target: the module at least 3x faster")

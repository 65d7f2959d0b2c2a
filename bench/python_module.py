"""10,000 commands from Python through the tovrin module on the socket, beside the same
commands through a `tovrin call --json` subprocess pipe, both against the same daemon, in
two ways of calling:
  - one at a time: send a request, wait for its answer, send the next;
  - pipelined: every request written ahead, the answers read as they come (the module's
    Tovrin.pipeline(); for the pipe, a writer thread feeding the client while the answers
    are read).
and, for the record, what a script pays without the module or a long-lived pipe: one
`tovrin call --json` process per command (SPAWNED of them, 1,000 unless told).
Prints each side's time and rate, and the ratio, for each.

    python3 bench/python_module.py BUILD_DIR [N] [ROUNDS] [SPAWNED]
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
spawned = int(sys.argv[4]) if len(sys.argv) > 4 else 1000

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


def process_per_command():
    """Seconds per command when each is its own `tovrin call --json` process."""
    env = dict(os.environ, TOVRIN_SOCKET=sock)
    start = time.perf_counter()
    for s in texts[:spawned]:
        out = subprocess.run([os.path.join(build, "tovrin"), "call", "--json"], env=env,
                             input=request(s).encode(), stdout=subprocess.PIPE, check=True).stdout
    elapsed = time.perf_counter() - start
    assert json.loads(out) == {"result": ["bbb"]}, out
    return elapsed / spawned


def module_per_command():
    start = time.perf_counter()
    for s in texts[:spawned]:
        t.find_text("b+", in_=s)
    return (time.perf_counter() - start) / spawned


def median(f):
    return sorted(f() for _ in range(rounds))[rounds // 2]


try:
    rows = []
    for name, mod, pipe in (("one at a time", module_one_at_a_time, pipe_one_at_a_time),
                            ("pipelined", module_pipelined, pipe_pipelined)):
        m, p = median(mod), median(pipe)
        rows.append((name, m, p))
    per_module, per_process = median(module_per_command), median(process_per_command)
finally:
    t.quit()
    t.close()
print("%d find-text commands from Python, median of %d rounds" % (n, rounds))
for name, m, p in rows:
    print("  %-14s tovrin module %7.3f s (%7.0f/s)   call --json pipe %7.3f s (%7.0f/s)   module %.1fx faster"
          % (name, m, n / m, p, n / p, p / m))
print("  %-14s tovrin module %7.1f us per command   a call --json process each %7.0f us   module %.0fx faster"
      % ("(record)", per_module * 1e6, per_process * 1e6, per_process / per_module))
print("  target: the module at least 3x faster")

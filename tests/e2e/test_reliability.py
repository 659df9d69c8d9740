"""The agent under faults, load and abuse: restart, time limits, the connection cap,
memory budgets, broken pipes, a deleted or full log, and raw protocol errors.
Limits are made small through the agent's environment variables (see the README)."""
import os
import resource
import select
import signal
import socket
import subprocess
import threading
import time
import unittest
import zlib
import struct

from agent import LOG_LINE, Agent, curl

HOST = b"Host: 127.0.0.1\r\n"


def connect(agent, timeout=5):
    return socket.create_connection(("127.0.0.1", agent.port), timeout=timeout)


def exchange(agent, data, timeout=5):
    """Sends DATA on a fresh connection and reads until the agent closes it."""
    with connect(agent, timeout) as s:
        s.sendall(data)
        return read_all(s)


def read_all(s):
    out = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            out += chunk
    except (ConnectionResetError, socket.timeout):
        pass
    return out


def wait_closed(s, timeout):
    """Seconds until the peer closed S; AssertionError if it stays open past TIMEOUT."""
    t0 = time.monotonic()
    s.settimeout(timeout)
    try:
        while s.recv(65536):
            pass
    except ConnectionResetError:
        pass
    except socket.timeout:
        raise AssertionError("connection still open after %.1f s" % timeout)
    return time.monotonic() - t0


def png_bomb(side):
    """An RGBA PNG of SIDE x SIDE white pixels: a few kilobytes that decode to side² x 4 bytes."""
    row = b"\x00" + b"\xff" * (side * 4)
    data = zlib.compress(row * side, 9)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", data) + chunk(b"IEND", b""))


class Restart(unittest.TestCase):
    def test_restart_right_after_a_kill_with_connections_open(self):
        agent = Agent()
        try:
            # Connections the agent closes itself end in TIME_WAIT on its side.
            for _ in range(20):
                self.assertEqual(curl(agent.url("/"), "-H", "Connection: close").status, 200)
            held = [connect(agent) for _ in range(10)]
            for s in held:
                s.sendall(b"GET / HTTP/1.1\r\n" + HOST + b"\r\n")
                s.recv(4096)
            agent.proc.kill()
            agent.proc.wait()
            t0 = time.monotonic()
            agent.start()
            restart = time.monotonic() - t0
            print("\nrestart after kill: %.0f ms" % (restart * 1000))
            self.assertLess(restart, 1.0)
            self.assertEqual(curl(agent.url("/")).status, 200)
            # The port is still not shared with a second live copy.
            self.assertEqual(agent.run_second_copy(timeout=15)[0], 101)
            for s in held:
                s.close()
        finally:
            agent.stop()


class TimeLimits(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.agent = Agent(env={"KIV_HEAD_TIMEOUT_MS": "600", "KIV_BODY_TIMEOUT_MS": "600",
                               "KIV_IDLE_TIMEOUT_MS": "900"})
        cls.addClassCleanup(cls.agent.stop)

    def test_slow_head_stalled_body_and_idle_connections_are_closed(self):
        with connect(self.agent) as s:
            s.sendall(b"GET / HT")  # and nothing more
            self.assertLess(wait_closed(s, 5), 2)
        with connect(self.agent) as s:
            s.sendall(b"POST /print HTTP/1.1\r\n" + HOST + b"Content-Length: 100\r\n\r\n<p>")
            self.assertLess(wait_closed(s, 5), 2)
        with connect(self.agent) as s:
            s.sendall(b"GET / HTTP/1.1\r\n" + HOST + b"\r\n")
            self.assertIn(b" 200 ", s.recv(4096))
            t = wait_closed(s, 5)
            self.assertGreater(t, 0.5)
            self.assertLess(t, 2.5)

    def test_http2_preface_and_idle_goaway(self):
        with connect(self.agent) as s:
            s.sendall(b"PRI * HTTP/2.0\r\n")
            self.assertLess(wait_closed(s, 5), 2)
        with connect(self.agent) as s:
            s.sendall(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + b"\x00\x00\x00\x04\x00\x00\x00\x00\x00")
            data = read_all_until_closed(s, 5)
            # Frame type 7 is GOAWAY.
            self.assertIn(7, frame_types(data), data)


def read_all_until_closed(s, timeout):
    s.settimeout(timeout)
    return read_all(s)


def frame_types(data):
    types, i = [], 0
    while i + 9 <= len(data):
        length = int.from_bytes(data[i:i + 3], "big")
        types.append(data[i + 3])
        i += 9 + length
    return types


# The agent's default time limit for a request head, which a newcomer would otherwise wait out.
HEAD_TIMEOUT_S = 10


class ConnectionCap(unittest.TestCase):
    def test_many_idle_and_slow_clients_under_a_low_descriptor_limit(self):
        def low_limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (1024, 1024))
        agent = Agent(start=False)
        try:
            start_with_preexec(agent, low_limit)
            stop = threading.Event()
            worst = [0.0]

            def slow_headers():
                with connect(agent, 30) as s:
                    for b in b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n":
                        if stop.is_set():
                            return
                        try:
                            s.send(bytes([b]))
                        except OSError:
                            return
                        time.sleep(1)
            threading.Thread(target=slow_headers, daemon=True).start()
            idle = []
            for i in range(2000):
                try:
                    idle.append(connect(agent, 5))
                except OSError:
                    pass
                if i % 200 == 0:
                    t0 = time.monotonic()
                    self.assertEqual(curl(agent.url("/"), timeout=5).status, 200)
                    worst[0] = max(worst[0], time.monotonic() - t0)
            for _ in range(5):
                t0 = time.monotonic()
                self.assertEqual(curl(agent.url("/"), timeout=5).status, 200)
                worst[0] = max(worst[0], time.monotonic() - t0)
            stop.set()
            print("\n2000 idle connections under ulimit -n 1024: slowest GET / %.0f ms" % (worst[0] * 1000))
            # Answered at once, not after a wait for the head time limit (10 s); the bound
            # leaves room for a loaded machine.
            self.assertLess(worst[0], HEAD_TIMEOUT_S / 2)
            for s in idle:
                s.close()
        finally:
            agent.stop()


    @unittest.skipIf((os.cpu_count() or 1) > 16, "one worker per processor: its descriptors alone pass 64")
    def test_cap_is_reached_under_a_descriptor_limit_of_64(self):
        # The workers hold descriptors of their own at rest; a cap counted from the whole
        # limit is never reached, and a newcomer then waits for a descriptor instead of
        # closing the longest-idle connection.
        with Agent(launcher=("prlimit", "--nofile=64")) as agent:
            held = []
            try:
                for _ in range(64):
                    s = connect(agent, 5)
                    held.append(s)
                    t0 = time.monotonic()
                    s.sendall(b"GET / HTTP/1.1\r\n" + HOST + b"\r\n")
                    self.assertIn(b" 200 ", s.recv(4096))
                    answered = time.monotonic() - t0
                    readable, _, _ = select.select(held[:-1], [], [], 0.1)
                    if readable:
                        break
                else:
                    self.fail("64 idle connections and none closed: the cap was never reached")
                print("\nconnection cap under ulimit -n 64 with %d processors: %d"
                      % (os.cpu_count(), len(held) - len(readable)))
                # At once, not after the head time limit: the cap made room.
                self.assertLess(answered, HEAD_TIMEOUT_S / 2)
                # The longest-idle went first (a slow close may let a second one go as well),
                # and without a word.
                self.assertEqual(set(readable), set(held[:len(readable)]))
                self.assertLessEqual(len(readable), 2)
                for s in readable:
                    self.assertEqual(s.recv(4096), b"")
                self.assertNotIn("accept error", agent.log())
            finally:
                for s in held:
                    s.close()


def start_with_preexec(agent, preexec):
    """Agent.start with PREEXEC run in the child first (a resource limit, say)."""
    from cupsbed import die_with_parent
    orig = subprocess.Popen

    def popen(*a, **kw):
        def both():
            die_with_parent()
            preexec()
        kw["preexec_fn"] = both
        return orig(*a, **kw)
    subprocess.Popen = popen
    try:
        agent.start()
    finally:
        subprocess.Popen = orig


class MemoryBudgets(unittest.TestCase):
    def test_bodies_beyond_the_budget_wait_then_get_503(self):
        with Agent(env={"KIV_BODY_BUDGET_MIB": "16", "KIV_BODY_WAIT_MS": "500"}) as agent:
            head = (b"POST /print HTTP/1.1\r\n" + HOST + b"Content-Length: 8388608\r\n\r\n")
            holders = [connect(agent, 10) for _ in range(2)]
            for s in holders:
                s.sendall(head + b"<p>")  # their shares are taken; the bodies never finish
            time.sleep(0.2)
            with connect(agent, 10) as s:
                s.sendall(head)
                answer = read_all(s)
            self.assertTrue(answer.startswith(b"HTTP/1.1 503 "), answer[:200])
            self.assertIn(b"retry-after: 2", answer.lower())
            for s in holders:
                s.close()
            # Their shares came back: a body fits again.
            r = curl(agent.url("/printers"), "--data-binary", "x" * 1000, "-X", "GET")
            self.assertEqual(r.status, 200)

    def test_png_bombs_at_once_cost_about_one(self):
        side = 3000  # 9 M pixels: 72 MB to decode with our grey copy
        bomb = png_bomb(side)
        import base64
        page = ('<div class="rp-logo"><img src="data:image/png;base64,%s"></div><p>x</p>'
                % base64.b64encode(bomb).decode()).encode()
        path = os.path.join(os.path.dirname(os.path.abspath(__file__)), ".bomb-%d.html" % os.getpid())
        with open(path, "wb") as f:
            f.write(page)
        try:
            figures = {}
            for budget in ("100", "1000"):
                with Agent(env={"KIV_IMAGE_BUDGET_MIB": budget}) as agent:
                    threads = [threading.Thread(target=curl, args=(agent.url("/print"), "--data-binary",
                                                                   "@" + path, "-H", "x-printer-name: P"))
                               for _ in range(6)]
                    for t in threads:
                        t.start()
                    for t in threads:
                        t.join()
                    figures[budget] = agent.memory_kib()["VmHWM"] / 1024.0
            print("\n6 PNG bombs at once: VmHWM %.0f MiB with a 100 MiB budget, %.0f MiB with 1000 MiB"
                  % (figures["100"], figures["1000"]))
            self.assertLess(figures["100"], 200)
            self.assertGreater(figures["1000"], figures["100"] * 1.5)
        finally:
            os.unlink(path)


def no_log_file_anywhere(agent):
    """AGENT with every place of its log blocked: a folder where the file beside the program
    would be, a file where each user folder would be."""
    os.makedirs(agent.log_path)
    blocked = os.path.join(agent.dir, "not-a-folder")
    open(blocked, "w").close()
    agent.env["XDG_STATE_HOME"] = blocked
    os.makedirs(os.path.join(agent.home, ".local"))
    open(os.path.join(agent.home, ".local", "state"), "w").close()
    return agent


class LogPlaces(unittest.TestCase):
    """The log is always somewhere, and standard error says where when it is not beside the
    program."""

    def test_fallbacks_in_order(self):
        with self.subTest("beside the program: not a word"), Agent() as agent:
            agent.wait_log("HTTP 服务启动")
            self.assertEqual(agent.stderr(), "")
        for name, xdg_usable in (("the state home", True), ("the home folder", False)):
            with self.subTest(name):
                agent = Agent(start=False)
                self.addCleanup(agent.stop)
                os.makedirs(agent.log_path)  # beside the program it cannot be opened
                state = os.path.join(agent.dir, "state")
                if xdg_usable:
                    expected = os.path.join(state, "kiv-print-agent", "kiv-print-agent.log")
                else:
                    open(state, "w").close()
                    expected = os.path.join(agent.home, ".local", "state", "kiv-print-agent", "kiv-print-agent.log")
                agent.env["XDG_STATE_HOME"] = state
                agent.start()
                agent.log_path = expected
                agent.wait_log("HTTP 服务启动")
                self.assertEqual(agent.stderr().splitlines(),
                                 ["kiv-print-agent: the log is at %s, since %s cannot be written"
                                  % (expected, os.path.join(agent.dir, "kiv-print-agent.log"))])
        with self.subTest("standard error, without colours into a file"):
            agent = no_log_file_anywhere(Agent(start=False))
            self.addCleanup(agent.stop)
            agent.start()
            deadline = time.monotonic() + 10
            while "HTTP 服务启动" not in agent.stderr() and time.monotonic() < deadline:
                time.sleep(0.02)
            lines = agent.stderr().splitlines()
            self.assertTrue(lines[0].startswith("kiv-print-agent: no log file could be opened ("), lines[0])
            self.assertRegex(lines[1], r"^\S+Z  INFO kiv_print_agent: === Kiv")
            self.assertNotIn("\x1b", agent.stderr())


class BrokenPipeAndLog(unittest.TestCase):
    def test_console_reader_gone(self):
        agent = no_log_file_anywhere(Agent(start=False))  # the records go to standard error
        try:
            agent.proc = subprocess.Popen([agent.exe], cwd=agent.dir, env=agent.env, stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            agent.proc.stderr.readline()
            agent.proc.stderr.close()  # the reader goes away
            deadline = time.monotonic() + 10
            while True:
                try:
                    curl(agent.url("/"), timeout=2)
                    break
                except AssertionError:
                    if time.monotonic() > deadline:
                        raise
                    time.sleep(0.05)
            # Each print request writes a record to the closed pipe.
            for _ in range(3):
                curl(agent.url("/print"), "--data-binary", "<p>x</p>", "-H", "x-printer-name: P")
            self.assertIsNone(agent.proc.poll(), "the agent died: exit %s" % agent.proc.returncode)
            self.assertEqual(curl(agent.url("/")).status, 200)
        finally:
            agent.stop()

    def test_log_deleted_and_cut_short(self):
        with Agent() as agent:
            os.unlink(agent.log_path)
            curl(agent.url("/print"), "--data-binary", "<p>x</p>", "-H", "x-printer-name: P")
            agent.wait_log("收到打印请求")
            # Records that the file-size limit cuts short are taken out again, then one fits again.
            size = os.path.getsize(agent.log_path)
            resource.prlimit(agent.proc.pid, resource.RLIMIT_FSIZE, (size + 20, resource.RLIM_INFINITY))
            curl(agent.url("/print"), "--data-binary", "<p>x</p>", "-H", "x-printer-name: P")
            self.assertEqual(os.path.getsize(agent.log_path), size)
            resource.prlimit(agent.proc.pid, resource.RLIMIT_FSIZE,
                             (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
            curl(agent.url("/print"), "--data-binary", "<p>y</p>", "-H", "x-printer-name: Q")
            agent.wait_log("printer=Q")
            self.assertIsNone(agent.proc.poll())
            text = agent.log()
            self.assertTrue(text.endswith("\n"))
            # Whole records only: every line is a record's first line (none of these span lines).
            broken = [l for l in text.split("\n")[:-1] if not LOG_LINE.match(l)]
            self.assertEqual(broken, [])
            self.assertTrue(any("printer=Q" in m for m in agent.messages()))


class ProtocolMends(unittest.TestCase):
    def test_missing_host_long_head_and_bad_chunks(self):
        with Agent() as agent:
            cases = [
                ("missing Host", b"GET / HTTP/1.1\r\n\r\n", b"400"),
                ("head over 64 KiB", b"GET / HTTP/1.1\r\n" + HOST + b"x-pad: " + b"a" * 70000 + b"\r\n\r\n",
                 b"431"),
                ("bad chunk size", b"POST /print HTTP/1.1\r\n" + HOST + b"Transfer-Encoding: chunked\r\n\r\n"
                 b"zz\r\nabc\r\n0\r\n\r\n", b"400"),
            ]
            for label, request, status in cases:
                with self.subTest(label):
                    answer = exchange(agent, request)
                    self.assertTrue(answer.startswith(b"HTTP/1.1 " + status), answer[:200])

    def test_http2_header_list_limit(self):
        with Agent() as agent:
            # One 1000-byte header, then 100 one-byte references to it: 100 KB decoded.
            block = (b"\x82\x84\x86" + b"\x41" + hpack_string(b"127.0.0.1")
                     + b"\x40" + hpack_string(b"x-pad") + hpack_string(b"a" * 1000) + b"\xbe" * 100)
            with connect(agent) as s:
                s.sendall(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + frame(4, 0, 0, b"")
                          + frame(1, 0x5, 1, block) + frame(7, 0, 0, b"\x00" * 8))
                data = read_all_until_closed(s, 5)
            frames = parse_frames(data)
            settings = b"".join(payload for kind, _, sid, payload in frames if kind == 4)
            self.assertIn(b"\x00\x06\x00\x01\x00\x00", settings)  # MAX_HEADER_LIST_SIZE 65536
            self.assertIn((3, 1), [(kind, sid) for kind, _, sid, _ in frames])  # RST_STREAM on stream 1
            self.assertNotIn((1, 1), [(kind, sid) for kind, _, sid, _ in frames])  # no answer
            self.assertEqual(curl(agent.url("/"), http2=True).status, 200)


def hpack_int(value, prefix_bits, first=0):
    limit = (1 << prefix_bits) - 1
    if value < limit:
        return bytes([first | value])
    out = [first | limit]
    value -= limit
    while value >= 128:
        out.append(value % 128 | 0x80)
        value //= 128
    return bytes(out + [value])


def hpack_string(text):
    return hpack_int(len(text), 7) + text


def frame(kind, flags, stream, payload):
    return len(payload).to_bytes(3, "big") + bytes([kind, flags]) + stream.to_bytes(4, "big") + payload


def parse_frames(data):
    frames, i = [], 0
    while i + 9 <= len(data):
        length = int.from_bytes(data[i:i + 3], "big")
        frames.append((data[i + 3], data[i + 4], int.from_bytes(data[i + 5:i + 9], "big") & 0x7FFFFFFF,
                       data[i + 9:i + 9 + length]))
        i += 9 + length
    return frames

if __name__ == "__main__":
    unittest.main()

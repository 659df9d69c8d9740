"""The loopback HTTP service, from outside: real curl over HTTP/1.1 and HTTP/2
with prior knowledge, nghttp and h2load, raw sockets for framing faults, and
the log file and exit status of the real binary."""
import datetime
import os
import re
import socket
import struct
import subprocess
import tempfile
import time
import unittest

from agent import (BANNER, BODY_LIMIT, STATUS_MSG, VARY, VERSION, Agent, config_toml, curl, free_port,
                   protocols)

STATUS_BODY = ('{"msg":"%s","printer":"(默认)","success":true,"version":"%s"}'
               % (STATUS_MSG, VERSION)).encode()


def big_file(directory, size):
    path = os.path.join(directory, "body-%d" % size)
    if not os.path.exists(path):
        with open(path, "wb") as f:
            f.write(b"a" * size)
    return path


def raw_exchange(port, request, timeout=5.0):
    """Sends REQUEST on a fresh connection; returns (bytes received, closed by the agent)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(request)
        got = b""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            s.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                return got, False
            except ConnectionResetError:
                return got, True
            if not chunk:
                return got, True
            got += chunk
        return got, False


def split_responses(data):
    """[(status, headers dict, body)] of consecutive HTTP/1.1 responses with Content-Length."""
    out = []
    while data:
        head, sep, rest = data.partition(b"\r\n\r\n")
        if not sep:
            raise AssertionError("incomplete response: %r" % data[:300])
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split()[1])
        headers = {}
        for line in lines[1:]:
            k, _, v = line.partition(":")
            headers[k.strip().lower()] = v.strip()
        n = int(headers.get("content-length", "0"))
        out.append((status, headers, rest[:n]))
        data = rest[n:]
    return out


H2_PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
H2_DATA, H2_HEADERS, H2_RST_STREAM, H2_SETTINGS, H2_GOAWAY, H2_CONTINUATION = 0, 1, 3, 4, 7, 9
END_STREAM, END_HEADERS = 0x1, 0x4


def h2_frame(ftype, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([ftype, flags]) + struct.pack(">I", stream) + payload


def h2_request_block(method, path, port):
    """HPACK literals without indexing, no Huffman: enough to make a request."""
    block = b""
    for name, value in ((":method", method), (":scheme", "http"), (":path", path),
                        (":authority", "127.0.0.1:%d" % port)):
        block += b"\x00" + bytes([len(name)]) + name.encode() + bytes([len(value)]) + value.encode()
    return block


def h2_read_frames(sock, stop, timeout=10.0):
    """Frames (type, flags, stream, payload) until STOP(frame) is true, EOF or TIMEOUT.
    A last frame (None, ...) stands for the agent closing the connection."""
    frames, buf = [], b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        while len(buf) >= 9 and len(buf) >= 9 + int.from_bytes(buf[:3], "big"):
            n = int.from_bytes(buf[:3], "big")
            frame = (buf[3], buf[4], int.from_bytes(buf[5:9], "big") & 0x7FFFFFFF, buf[9:9 + n])
            buf = buf[9 + n:]
            frames.append(frame)
            if stop(frame):
                return frames
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            break
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            frames.append((None, 0, 0, b""))
            break
        buf += chunk
    return frames


class HttpService(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="kiv-http-")
        cls.addClassCleanup(cls.tmp.cleanup)
        cls.agent = Agent()
        cls.addClassCleanup(cls.agent.stop)

    def get(self, path="/", *args, **kw):
        return curl(self.agent.url(path), *args, **kw)

    def print_records(self):
        return [m for m in self.agent.messages() if m.startswith("收到打印请求")]

    def assert_cors(self, r):
        self.assertEqual(r.header("access-control-allow-origin"), "*", r)
        self.assertEqual(r.header("vary"), VARY, r)

    def test_status_route(self):
        for label, kw in protocols():
            with self.subTest(label):
                r = self.get("/", "-H", "Origin: http://pos.example", **kw)
                self.assertEqual(r.version, "2" if kw else "1.1")
                self.assertEqual(r.status, 200)
                self.assertEqual(r.body, STATUS_BODY)
                self.assertEqual(r.header("content-type"), "application/json")
                self.assertEqual(int(r.header("content-length")), len(STATUS_BODY))
                self.assert_cors(r)
                # The query string is not part of the path a route matches.
                self.assertEqual(self.get("/?t=1714552205", **kw).body, STATUS_BODY)

    def test_status_shows_the_configured_printer_as_json(self):
        name = 'Kitchen "A" \\ 厨房'
        with Agent(printer_name=name) as other:
            r = curl(other.url("/"))
        self.assertEqual(r.body.decode("utf-8"),
                         '{"msg":"%s","printer":"Kitchen \\"A\\" \\\\ 厨房","success":true,'
                         '"version":"%s"}' % (STATUS_MSG, VERSION))

    def test_head_answers_like_get_without_body(self):
        for path in ("/", "/printers"):
            get = self.get(path)
            for label, kw in protocols():
                with self.subTest(label, path=path):
                    r = self.get(path, "--head", **kw)
                    self.assertEqual(r.status, 200)
                    self.assertEqual(r.header("content-type"), "application/json")
                    self.assert_cors(r)
                    if r.header("content-length") is not None:
                        self.assertEqual(int(r.header("content-length")), len(get.body))
        # No body on the wire: over HTTP/1.1 the next answer follows the HEAD
        # headers directly; over HTTP/2 nghttp sees no DATA.
        got, _ = raw_exchange(self.agent.port,
                              b"HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                              b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        head, sep, rest = got.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.1 200"), got)
        self.assertTrue(rest.startswith(b"HTTP/1.1 200"), got)
        self.assertTrue(rest.endswith(STATUS_BODY), got)
        nghttp = subprocess.run(["nghttp", "-nv", "-H", ":method: HEAD", self.agent.url("/")],
                                capture_output=True, text=True, timeout=30)
        self.assertIn(":status: 200", nghttp.stdout)
        self.assertNotRegex(nghttp.stdout, r"recv DATA frame <length=[1-9]")

    def test_preflight(self):
        origin = ["-H", "Origin: http://pos.example"]
        preflight = origin + ["-H", "Access-Control-Request-Method: POST",
                              "-H", "Access-Control-Request-Headers: x-printer-name,x-copies,content-type"]
        pna = preflight + ["-H", "Access-Control-Request-Private-Network: true"]
        cases = [("/print", [], False), ("/print", preflight, False), ("/print", pna, True),
                 ("/", pna, True), ("/no-such-path", preflight, False)]
        for label, kw in protocols():
            for path, headers, private in cases:
                with self.subTest(label, path=path, headers=headers[1::2]):
                    r = self.get(path, "-X", "OPTIONS", *headers, **kw)
                    self.assertEqual(r.status, 200)
                    self.assertEqual(r.body, b"")
                    self.assert_cors(r)
                    self.assertEqual(r.header("access-control-allow-methods"), "*")
                    self.assertEqual(r.header("access-control-allow-headers"), "*")
                    self.assertIsNone(r.header("access-control-allow-credentials"))
                    self.assertIsNone(r.header("access-control-max-age"))
                    self.assertEqual(r.header("access-control-allow-private-network"),
                                     "true" if private else None)

    def test_unknown_paths_and_methods(self):
        cases = [("GET", "/nope", 404, None), ("GET", "/print/", 404, None),
                 ("GET", "/PRINTERS", 404, None), ("POST", "/index.html", 404, None),
                 ("GET", "/print", 405, ({"POST"}, {"GET"})),
                 ("DELETE", "/print", 405, ({"POST"}, {"DELETE"})),
                 ("POST", "/", 405, ({"GET", "HEAD"}, {"POST"})),
                 ("PUT", "/printers", 405, ({"GET", "HEAD"}, {"PUT", "POST"}))]
        for label, kw in protocols():
            for method, path, status, allow in cases:
                with self.subTest(label, method=method, path=path):
                    r = self.get(path, "-X", method, **kw)
                    self.assertEqual(r.status, status)
                    self.assertEqual(r.body, b"")
                    self.assert_cors(r)
                    if allow:
                        allowed = {m.strip().upper() for m in (r.header("allow") or "").split(",")}
                        must, must_not = allow
                        self.assertLessEqual(must, allowed, r)
                        self.assertFalse(must_not & allowed, r)

    def test_body_limit_on_every_route(self):
        over = big_file(self.tmp.name, BODY_LIMIT + 1)
        exact = big_file(self.tmp.name, BODY_LIMIT)
        # (method, path, status for exactly 8 MiB). A print of 8 MiB reaches the
        # job, which finds no printer here.
        routes = [("POST", "/print", 200), ("POST", "/", 405), ("PUT", "/printers", 405),
                  ("POST", "/nope", 404)]
        framings = [("HTTP/1.1", {}, []), ("HTTP/1.1 chunked", {}, ["-H", "Transfer-Encoding: chunked"]),
                    ("HTTP/2", {"http2": True}, []),
                    ("HTTP/2 without content-length", {"http2": True}, ["-H", "Content-Length:"])]
        for method, path, exact_status in routes:
            for label, kw, extra in framings:
                with self.subTest(label, method=method, path=path, size="8 MiB + 1"):
                    r = self.get(path, "-X", method, "--data-binary", "@" + over, *extra, **kw)
                    self.assertEqual(r.status, 413)
                    self.assertEqual(r.text(), "Failed to buffer the request body: length limit exceeded")
                    self.assertEqual(r.header("content-type"), "text/plain; charset=utf-8")
                    self.assert_cors(r)
                with self.subTest(label, method=method, path=path, size="8 MiB"):
                    r = self.get(path, "-X", method, "--data-binary", "@" + exact, *extra, **kw)
                    self.assertEqual(r.status, exact_status, r)
                    if exact_status == 200:
                        self.assertEqual(r.json(), {"error": "未检测到打印机", "success": False})

    def test_host_check(self):
        port = self.agent.port
        prints_before = len(self.print_records())
        to_agent = ["--connect-to", "::127.0.0.1:%d" % port]
        accepted = ["127.0.0.1:%d" % port, "127.0.0.1", "localhost:%d" % port, "localhost",
                    "[::1]:%d" % port, "[::1]"]
        refused = ["evil.example:%d" % port, "evil.example", "127.0.0.1.nip.io:%d" % port,
                   "localhost.evil.example", "127.0.0.2:%d" % port, "192.168.1.20:%d" % port]
        for label, kw in protocols():
            for host in accepted + refused:
                # The URL names the host, as a page on a rebound name would.
                url = "http://%s/" % host
                with self.subTest(label, host=host):
                    r = curl(url, *to_agent, **kw)
                    if host in accepted:
                        self.assertEqual((r.status, r.body), (200, STATUS_BODY))
                    else:
                        self.assertEqual(r.status, 403)
                        self.assertTrue(0 < len(r.body) < 200, r)
                        self.assertNotIn(STATUS_MSG.encode(), r.body)
            with self.subTest(label, host="evil.example", route="POST /print"):
                r = curl("http://evil.example:%d/print" % port, *to_agent, "--data-binary",
                         "<p>hi</p>", **kw)
                self.assertEqual(r.status, 403)
        # Two Host fields name two hosts; which one a component reads is up to it, so
        # HTTP/1.1 wants such a request refused with 400 whatever their order.
        for hosts in ((b"127.0.0.1", b"evil.example"), (b"evil.example", b"127.0.0.1")):
            with self.subTest("two Host fields", hosts=hosts):
                got, _ = raw_exchange(port, b"POST /print HTTP/1.1\r\nHost: %s\r\nHost: %s\r\n"
                                            b"Content-Length: 9\r\n\r\n<p>hi</p>" % hosts, timeout=1)
                self.assertTrue(got.startswith(b"HTTP/1.1 400"), got[:200])
                # The session's own answer, too, is readable by a page on another origin.
                self.assertIn(b"\r\naccess-control-allow-origin: *\r\n", got.lower())
        time.sleep(0.2)
        self.assertEqual(len(self.print_records()), prints_before,
                         "a request with a foreign Host reached the print route")

    def test_absolute_form_target(self):
        # As clients send it once a proxy is set: routed by its path, its authority being
        # the host that the Host check judges, and a Host field naming another host refused.
        port = self.agent.port
        here = "127.0.0.1:%d" % port
        printers = b'{"data":[],"success":true}'
        cases = [("http://%s/printers" % here, [], 200, printers),
                 ("http://%s" % here, [], 200, STATUS_BODY),
                 ("HTTP://LOCALHOST:%d/?t=1" % port, ["-H", "Host: localhost:%d" % port], 200, STATUS_BODY),
                 ("http://evil.example:%d/" % port, [], 400, None),
                 ("http://%s/printers" % here, ["-H", "Host: evil.example"], 400, None),
                 ("http://evil.example/", ["-H", "Host: evil.example"], 403, None),
                 ("http://%s/" % here, ["-H", "Host:"], 400, None)]
        for target, extra, status, body in cases:
            with self.subTest(target=target, headers=extra):
                r = self.get("/", "--request-target", target, *extra)
                self.assertEqual(r.status, status, r)
                if body is not None:
                    self.assertEqual(r.body, body)
                self.assert_cors(r)

    def test_message_framing(self):
        port = self.agent.port
        prints_before = len(self.print_records())
        smuggled = b"GET /printers HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        chunked = b"5\r\n<p>x<\r\n0\r\n\r\n"
        cases = [
            ("last coding gzip", b"Transfer-Encoding: gzip\r\n", chunked + smuggled),
            ("chunked then gzip", b"Transfer-Encoding: chunked, gzip\r\n", chunked + smuggled),
            ("chunked then identity in two fields",
             b"Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n", chunked + smuggled),
            ("unknown coding", b"Transfer-Encoding: xchunked\r\n", chunked + smuggled),
            ("two Content-Length fields", b"Content-Length: 4\r\nContent-Length: 14\r\n",
             b"<p>x</p>hello!" + smuggled),
            ("Content-Length list", b"Content-Length: 4, 14\r\n", b"<p>x</p>hello!" + smuggled),
            ("Content-Length and chunked", b"Content-Length: 4\r\nTransfer-Encoding: chunked\r\n",
             chunked + smuggled),
        ]
        for name, fields, body in cases:
            with self.subTest(name):
                request = (b"POST /print HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields +
                           b"Content-Type: text/html\r\n\r\n" + body)
                got, closed = raw_exchange(port, request)
                self.assertTrue(got.startswith(b"HTTP/1.1 400"), got[:300])
                self.assertTrue(closed, "connection left open after %r" % got[:300])
                self.assertEqual(len(re.findall(rb"(?m)^HTTP/1\.1 \d{3}", got)), 1,
                                 "the smuggled request was answered: %r" % got)
        # A body that the client gives up on half way never reaches the print route; after
        # a half-close the client still reads, and is told why.
        for name, request, reason in (
                ("Content-Length beyond the body",
                 b"POST /print HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n<p>only this",
                 "connection closed after 12 of 1000 bytes"),
                ("chunked without its last chunk",
                 b"POST /print HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                 b"5\r\n<p>x<\r\n", "connection closed after 5 bytes, before the last chunk")):
            with self.subTest(name):
                with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
                    s.sendall(request)
                    s.shutdown(socket.SHUT_WR)
                    got = b""
                    try:
                        while chunk := s.recv(65536):
                            got += chunk
                    except (socket.timeout, ConnectionResetError):
                        pass
                [(status, headers, body)] = split_responses(got)
                self.assertEqual(status, 400, got)
                self.assertEqual(headers.get("content-type"), "text/plain; charset=utf-8")
                self.assertEqual(headers.get("access-control-allow-origin"), "*")
                self.assertEqual(body.decode(), "Failed to buffer the request body: " + reason)
        # Sound framing on one connection: chunked body, then pipelined requests.
        got, _ = raw_exchange(port,
                              b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                              + chunked +
                              b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                              b"GET /printers HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        answers = split_responses(got)
        self.assertEqual([a[0] for a in answers], [405, 200, 200], got)
        self.assertEqual(answers[1][2], STATUS_BODY)
        self.assertEqual(answers[2][2], b'{"data":[],"success":true}')
        self.assertEqual(len(self.print_records()), prints_before, "a refused request reached the print route")

    def test_http2_reset_streams_and_floods(self):
        port = self.agent.port
        prints_before = len(self.print_records())
        post = h2_request_block("POST", "/print", port)
        get = h2_request_block("GET", "/", port)
        part = b"<p>half a receipt"

        def reset_print(stream):
            return (h2_frame(H2_HEADERS, END_HEADERS, stream, post) + h2_frame(H2_DATA, 0, stream, part)
                    + h2_frame(H2_RST_STREAM, 0, stream, struct.pack(">I", 8)))

        def goaway(frame):  # or the connection closed
            return frame[0] in (H2_GOAWAY, None)

        with self.subTest("a print reset before its body ended; the connection goes on"):
            with socket.create_connection(("127.0.0.1", port)) as s:
                s.sendall(H2_PREFACE + h2_frame(H2_SETTINGS, 0, 0) + reset_print(1)
                          + h2_frame(H2_HEADERS, END_HEADERS | END_STREAM, 3, get))
                frames = h2_read_frames(s, lambda f: f[0] == H2_HEADERS and f[2] == 3)
            answer = [f for f in frames if f[0] == H2_HEADERS and f[2] == 3]
            self.assertTrue(answer and answer[0][3][:1] == b"\x88", frames)  # :status 200
        with self.subTest("rapid reset"):
            with socket.create_connection(("127.0.0.1", port)) as s:
                s.sendall(H2_PREFACE + h2_frame(H2_SETTINGS, 0, 0))
                try:
                    for batch in range(20):
                        s.sendall(b"".join(reset_print(2 * (batch * 500 + i) + 1) for i in range(500)))
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the agent gave up on this connection: what it should do
                frames = h2_read_frames(s, goaway)
            self.assertTrue(any(goaway(f) for f in frames), "10000 reset streams: no GOAWAY, connection kept")
        with self.subTest("CONTINUATION flood"):
            with socket.create_connection(("127.0.0.1", port)) as s:
                s.sendall(H2_PREFACE + h2_frame(H2_SETTINGS, 0, 0) + h2_frame(H2_HEADERS, 0, 1, post))
                filler = b"\x00\x01x\x01y"  # one literal header x: y per frame
                try:
                    for _ in range(20):
                        s.sendall(h2_frame(H2_CONTINUATION, 0, 1, filler) * 1000)
                except (BrokenPipeError, ConnectionResetError):
                    pass
                frames = h2_read_frames(s, goaway)
            self.assertTrue(any(goaway(f) for f in frames), "20000 CONTINUATION frames: no GOAWAY, connection kept")
        r = self.get("/", http2=True)
        self.assertEqual((r.status, r.body), (200, STATUS_BODY))
        time.sleep(0.2)
        self.assertEqual(len(self.print_records()), prints_before, "a reset stream started a print")

    def test_many_streams_over_few_connections(self):
        r = subprocess.run(["h2load", "-n", "4000", "-c", "4", "-m", "32", self.agent.url("/")],
                           capture_output=True, text=True, timeout=120)
        self.assertIn("4000 succeeded, 0 failed, 0 errored", r.stdout, r.stdout + r.stderr)
        self.assertIn("status codes: 4000 2xx", r.stdout, r.stdout)


class Lifecycle(unittest.TestCase):
    def test_log_file_starts_with_banner_port_and_listener(self):
        started = datetime.datetime.now(datetime.timezone.utc)
        with Agent() as agent:
            agent.wait_log("HTTP 服务启动")
            with open(agent.log_path, "rb") as f:
                raw = f.read()
            records = agent.log_records()
        self.assertFalse(raw.startswith(b"\xef\xbb\xbf"), "byte-order mark")
        self.assertNotIn(b"\r", raw)
        self.assertTrue(raw.endswith(b"\n"))
        # The tray thread is not ordered against the banner; it may report itself anywhere.
        records = [r for r in records if r[2] != "kiv_print_agent::tray"
                   and not r[3].startswith("系统托盘启动失败")]
        self.assertEqual([r[1:] for r in records[:3]], [
            (" INFO", "kiv_print_agent", BANNER),
            (" INFO", "kiv_print_agent", "监听端口: localhost:%d" % agent.port),
            (" INFO", "kiv_print_agent::server", "HTTP 服务启动: http://127.0.0.1:%d" % agent.port),
        ])
        for stamp, *_ in records[:3]:
            t = datetime.datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%S.%fZ").replace(
                tzinfo=datetime.timezone.utc)
            self.assertLess(abs((t - started).total_seconds()), 30, stamp)

    def test_relative_xdg_config_home_is_ignored(self):
        # A relative XDG_CONFIG_HOME is no folder by the XDG rules: $HOME/.config holds, and
        # the file under the relative name (read from the working folder) never counts.
        agent = Agent(printer_name="Home", env={"XDG_CONFIG_HOME": "relative-config"}, start=False)
        try:
            other = os.path.join(agent.dir, "relative-config", "KivPrintAgent")
            os.makedirs(other)
            with open(os.path.join(other, "config.toml"), "w") as f:
                f.write(config_toml(free_port(), "Relative"))
            agent.start()
            self.assertEqual(curl(agent.url("/")).json()["printer"], "Home")
        finally:
            agent.stop()

    def test_second_copy_on_the_same_port_exits_101(self):
        with Agent() as first:
            first.wait_log("HTTP 服务启动")
            status, err = first.run_second_copy(timeout=20)
            self.assertEqual(status, 101)
            self.assertIn("端口 %d 已被占用（另一个打印代理正在运行？）: " % first.port, err)
            r = curl(first.url("/"))
            self.assertEqual((r.status, r.body), (200, STATUS_BODY))
            messages = first.messages()
        # Both copies append to the one log beside the executable; only the
        # first one ever listened.
        self.assertEqual(messages.count(BANNER), 2, messages)
        self.assertEqual(messages.count("监听端口: localhost:%d" % first.port), 2, messages)
        self.assertEqual(len([m for m in messages if m.startswith("HTTP 服务启动")]), 1, messages)
        self.assertLess(messages.index("HTTP 服务启动: http://127.0.0.1:%d" % first.port),
                        len(messages) - 1 - messages[::-1].index(BANNER))


if __name__ == "__main__":
    unittest.main()

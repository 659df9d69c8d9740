"""Connections closed or reset at the moment their time limits fire, many times over and many at
once: the agent must come through with no fault and go on answering. scripts/asan.sh runs this
against the agent built with AddressSanitizer, where a handler that outlives its connection is
reported; here it runs against the ordinary build. KIV_RACE_SEED and KIV_RACE_ROUNDS set the
seeded loop (1 and 160 unless given)."""
import os
import random
import socket
import struct
import threading
import time
import unittest

from agent import Agent, curl

HOST = b"Host: 127.0.0.1\r\n"
LIMITS_MS = {"KIV_HEAD_TIMEOUT_MS": 60, "KIV_BODY_TIMEOUT_MS": 60, "KIV_IDLE_TIMEOUT_MS": 80}
PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + b"\x00\x00\x00\x04\x00\x00\x00\x00\x00"

# Each case: what to send, then which time limit it will run into.
CASES = [
    ("slow head", b"GET / HT", "KIV_HEAD_TIMEOUT_MS"),
    ("stalled body", b"POST /print HTTP/1.1\r\n" + HOST + b"Content-Length: 100\r\n\r\n<p>", "KIV_BODY_TIMEOUT_MS"),
    ("kept alive", b"GET / HTTP/1.1\r\n" + HOST + b"\r\n", "KIV_IDLE_TIMEOUT_MS"),
    ("http2 idle", PREFACE, "KIV_IDLE_TIMEOUT_MS"),
    ("http2 preface cut", b"PRI * HTTP/2.0\r\n", "KIV_HEAD_TIMEOUT_MS"),
]


def one_round(port, rng):
    name, data, limit = rng.choice(CASES)
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    try:
        s.sendall(data)
        # Around the moment the agent's timer fires: a little before, at, or a little after.
        time.sleep(max(0.0, LIMITS_MS[limit] / 1000.0 + rng.uniform(-0.015, 0.015)))
        if rng.random() < 0.5:
            # An abort: RST instead of FIN.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        elif rng.random() < 0.5:
            s.shutdown(socket.SHUT_WR)
    except OSError:
        pass  # the agent closed first: also a case
    finally:
        s.close()


class TimerRaces(unittest.TestCase):
    def test_connections_closed_as_their_timers_fire(self):
        seed = int(os.environ.get("KIV_RACE_SEED", "1"))
        rounds = int(os.environ.get("KIV_RACE_ROUNDS", "160"))
        with Agent(env={k: str(v) for k, v in LIMITS_MS.items()}) as agent:
            workers = []
            for w in range(8):
                rng = random.Random(seed * 1000 + w)
                workers.append(threading.Thread(
                    target=lambda rng=rng: [one_round(agent.port, rng) for _ in range(rounds // 8)]))
            for t in workers:
                t.start()
            for t in workers:
                t.join()
            self.assertEqual(curl(agent.url("/")).status, 200)
            self.assertIsNone(agent.proc.poll(), "the agent ended: %s" % agent.proc.returncode)
            self.assertNotIn("AddressSanitizer", agent.stderr())
            self.assertEqual([m for m in agent.messages() if m.startswith("连接异常")], [])
            print("\n%d connections closed at their time limits (seed %d)" % (rounds // 8 * 8, seed))


if __name__ == "__main__":
    unittest.main()

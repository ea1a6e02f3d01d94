"""The caller's side of the board's WebSocket, for the tests: a handshake
with any Origin, frames of any size and kind (masked, as a browser sends
them), and the board's bytes read back."""
import base64
import os
import socket
import struct
import time


class Closed(Exception):
    pass


class WebCaller:
    def __init__(self, port, origin=None, path="/call", protocol="quor", headers=(), timeout=10):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buffer = b""
        self.close_code = None
        key = base64.b64encode(os.urandom(16)).decode()
        host = "127.0.0.1:%d" % port
        lines = ["GET %s HTTP/1.1" % path, "Host: " + host, "Upgrade: websocket", "Connection: Upgrade",
                 "Sec-WebSocket-Key: " + key, "Sec-WebSocket-Version: 13"]
        if origin is not None:
            lines.append("Origin: " + (origin if origin != "own" else "http://" + host))
        if protocol:
            lines.append("Sec-WebSocket-Protocol: " + protocol)
        lines += list(headers)
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            self.buffer += chunk
        head, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        self.status = int(head.split(b" ")[1]) if head.startswith(b"HTTP/1.1 ") else 0

    def frame(self, payload, opcode=2, fin=True, masked=True, length=None):
        first = (0x80 if fin else 0) | opcode
        n = len(payload) if length is None else length
        mask_bit = 0x80 if masked else 0
        if n < 126:
            head = struct.pack("!BB", first, mask_bit | n)
        elif n < 65536:
            head = struct.pack("!BBH", first, mask_bit | 126, n)
        else:
            head = struct.pack("!BBQ", first, mask_bit | 127, n)
        if masked:
            mask = os.urandom(4)
            payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            head += mask
        return head + payload

    def send(self, data, **how):
        self.sock.sendall(self.frame(data.encode() if isinstance(data, str) else data, **how))

    def _frame(self, deadline):
        while True:
            if len(self.buffer) >= 2:
                n = self.buffer[1] & 0x7F
                at = 2
                if n == 126:
                    n, at = struct.unpack("!H", self.buffer[2:4])[0] if len(self.buffer) >= 4 else -1, 4
                elif n == 127:
                    n, at = struct.unpack("!Q", self.buffer[2:10])[0] if len(self.buffer) >= 10 else -1, 10
                if n >= 0 and len(self.buffer) >= at + n:
                    opcode, payload = self.buffer[0] & 0x0F, self.buffer[at:at + n]
                    self.buffer = self.buffer[at + n:]
                    return opcode, payload
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no frame in time")
            self.sock.settimeout(left)
            chunk = self.sock.recv(65536)
            if not chunk:
                raise Closed()
            self.buffer += chunk

    def read_until(self, want, seconds=10):
        """The board's bytes (as text) until want appears; raises when the
        call ends first (close_code says how) or the time runs out."""
        deadline = time.monotonic() + seconds
        got = b""
        while want.encode() not in got:
            try:
                opcode, payload = self._frame(deadline)
            except TimeoutError:
                raise TimeoutError("no %r in %r" % (want, got[-400:]))
            if opcode == 8:
                self.close_code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else 1005
                raise Closed(got.decode("utf-8", "replace"))
            if opcode in (1, 2, 0):
                got += payload
        return got.decode("utf-8", "replace")

    def ended(self, seconds=10):
        """Reads until the call ends; what it sent meanwhile."""
        try:
            return self.read_until("\x00never\x00", seconds)
        except Closed as e:
            return str(e)

    def close(self):
        self.sock.close()

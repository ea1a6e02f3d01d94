#!/usr/bin/python3
"""A scripted SSH caller for the server tests (paramiko).

ssh_client.py PORT USER PASSWORD MODE
MODE call: logs in, answers the terminal probes as a UTF-8 terminal, leaves
the fortune with Enter and prints what it saw and the exit status.
MODE refusals: logs in and tries what a call may not do (exec, a second
channel, port forwarding); prints one line per try.
MODE wrong: tries the password three times; prints each result.
MODE stall: logs in on a tall terminal and a small window, then takes no
output at all; prints "closed" when the server ends the call.
MODE none, interactive: asks to authenticate by that method again and
again; prints how many refusals came before the server hung up.
MODE signup: logs in with "none", as OpenSSH does, and signs up as the
caller named PASSWORD; prints what it saw.
MODE signup-stall: starts the sign-up as signup does, then types nothing;
prints the last line it saw before the server ended the call.
"""

import socket
import sys
import time

import paramiko


def connect(port, user, password):
    client = paramiko.SSHClient()
    client.set_missing_host_key_policy(paramiko.AutoAddPolicy())
    client.connect("127.0.0.1", port=port, username=user, password=password, look_for_keys=False,
                   allow_agent=False, timeout=5, banner_timeout=5, auth_timeout=5)
    return client


def call(port, user, password):
    client = connect(port, user, password)
    channel = client.invoke_shell(term="xterm", width=80, height=30)
    channel.settimeout(8)
    seen = b""

    def until(text):
        nonlocal seen
        while text not in seen:
            data = channel.recv(65536)
            if not data:
                return False
            seen += data
            asked = seen.count(b"\x1b[6n")
            if b"\x1b[6n" in data:
                channel.send(b"\x1b[1;1R" if asked == 1 else b"\x1b[1;2R")
        return True

    print("fortune" if until(b"to continue") else "no fortune")
    channel.send(b"\r")
    print("goodbye" if until(b"Goodbye, Jane Doe.") else "no goodbye")
    print("exit", channel.recv_exit_status())
    print("utf8" if "\u2553".encode() in seen else "no utf8")


def refusals(port, user, password):
    client = connect(port, user, password)
    transport = client.get_transport()
    try:
        client.exec_command("id", timeout=5)[1].read()
        print("exec allowed")
    except paramiko.SSHException:
        print("exec refused")
    try:
        transport.open_channel("direct-tcpip", ("127.0.0.1", 22), ("127.0.0.1", 4000), timeout=5)
        print("forwarding allowed")
    except (paramiko.ChannelException, paramiko.SSHException):
        print("forwarding refused")
    try:
        transport.request_port_forward("127.0.0.1", 0)
        print("listening allowed")
    except paramiko.SSHException:
        print("listening refused")


def wrong(port, user, password):
    sock = socket.create_connection(("127.0.0.1", port), timeout=5)
    transport = paramiko.Transport(sock)
    transport.start_client(timeout=5)
    for attempt in range(3):
        try:
            transport.auth_password(user, password + str(attempt))
            print("accepted")
        except paramiko.AuthenticationException:
            print("refused")
        except (paramiko.SSHException, EOFError):
            print("disconnected")
    print("connected" if transport.is_active() else "closed")


def stall(port, user, password):
    client = connect(port, user, password)
    channel = client.get_transport().open_session(window_size=32768)
    channel.get_pty(term="xterm", width=80, height=5000)
    channel.invoke_shell()
    # Nothing is read, so the window stays shut once the server has filled it.
    transport = client.get_transport()
    for _ in range(200):
        if channel.closed or not transport.is_active():
            break
        time.sleep(0.1)
    print("closed" if channel.closed or not transport.is_active() else "open")


def flood(port, user, method):
    sock = socket.create_connection(("127.0.0.1", port), timeout=5)
    transport = paramiko.Transport(sock)
    transport.start_client(timeout=5)
    refused = 0
    for _ in range(100):
        try:
            if method == "none":
                transport.auth_none(user)
            else:
                transport.auth_interactive(user, lambda title, instructions, prompts: ["x"] * len(prompts))
            print("accepted")
            return
        except paramiko.BadAuthenticationType:  # an answer: not this way
            refused += 1
        except (paramiko.SSHException, EOFError, OSError):  # the hang-up
            break
    print("refused", refused)
    print("connected" if transport.is_active() else "closed")


def signup(port, user, name):
    sock = socket.create_connection(("127.0.0.1", port), timeout=5)
    transport = paramiko.Transport(sock)
    transport.start_client(timeout=5)
    transport.auth_none(user)
    channel = transport.open_session()
    channel.get_pty(term="xterm", width=80, height=30)
    channel.invoke_shell()
    channel.settimeout(8)
    seen = b""

    def until(text):
        nonlocal seen
        while text not in seen:
            data = channel.recv(65536)
            if not data:
                return False
            seen += data
            if b"\x1b[6n" in data:
                channel.send(b"\x1b[1;1R" if seen.count(b"\x1b[6n") == 1 else b"\x1b[1;2R")
        return True

    for expect, send in ((b"Your name (first and last): ", name + "\r"), (b"Choose a password", "ssh password\r"),
                         (b"again: ", "ssh password\r"), (b"to continue", "\r")):
        if not until(expect):
            print("no", expect.decode())
            return
        channel.send(send.encode())
        print("saw", expect.decode().strip())
    print("goodbye" if until(("Goodbye, %s." % name).encode()) else "no goodbye")


def signup_stall(port, user, password):
    sock = socket.create_connection(("127.0.0.1", port), timeout=5)
    transport = paramiko.Transport(sock)
    transport.start_client(timeout=5)
    transport.auth_none(user)
    channel = transport.open_session()
    channel.get_pty(term="xterm", width=80, height=30)
    channel.invoke_shell()
    channel.settimeout(15)
    seen = b""
    while True:
        try:
            data = channel.recv(65536)
        except socket.timeout:
            print("still open")
            return
        if not data:
            break
        seen += data
        if b"\x1b[6n" in data:
            channel.send(b"\x1b[1;1R" if seen.count(b"\x1b[6n") == 1 else b"\x1b[1;2R")
    print(seen.decode(errors="replace").strip().splitlines()[-1])


if __name__ == "__main__":
    port, user, password, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    if mode in ("none", "interactive"):
        flood(port, user, mode)
    else:
        modes = {"call": call, "refusals": refusals, "wrong": wrong, "stall": stall, "signup": signup,
                 "signup-stall": signup_stall}
        modes[mode](port, user, password)

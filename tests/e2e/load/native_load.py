#!/usr/bin/env python3
"""The long load runs against "Quor Server.exe" under Wine, with the clients
outside Wine: hundreds of Hotline and telnet chat users on one asyncio loop
of this process, so that no client thread shares the server's wineserver.

  native_load.py prepare BASE HOTLINE DATA CHAT SHELL [configuration elements]
  native_load.py soak BASE [clients] [seconds]
  native_load.py idle BASE [users] [seconds] [keep-alive seconds]
  native_load.py deaf BASE [deaf clients] [chatters] [seconds]
  native_load.py wave BASE [users]

BASE is a base folder made by "prepare" (scripts/soak-native.sh does it
all), whose server is running, its process ID in BASE/pid. The soak runs one round to warm up
and one measured round; the idle run logs users in and holds them; the deaf
run logs in guests that never read while others chat, come and go; the
wave run sends every user away at once, then back at once. All
print their figures and exit non-zero on a fault.
"""

import asyncio
import os
import random
import re
import socket
import struct
import subprocess
import sys
import time

LOGIN, PASSWORD = b"load", b"load-pw"
ADMIN, ADMIN_PASSWORD = b"admin", b"admin-pw"
GUEST = b"guest"
SHARE, UPLOADS, DOWNLOAD = "share", "uploads", "down.bin"
# The server keeps an ended connection's thread up to 15 s for the next
# connection, with its stack: memory is compared once those have gone.
PARKED_THREADS_GONE_SECONDS = 17
ANSWER_SECONDS = 60
SHELL_SECONDS = 600  # the shell's answers wait for the kernel thread, which the load keeps busy
AWAY_DELAY = 30  # the "away-delay" soak-native.sh gives the idle run
WAVE_LOGIN_AWAY_DELAY = 100000  # and the one it gives the wave run's logins
WAVE_SECONDS = 600  # for every change of a wave to reach everyone
CRLF = b"\r\n"
WONT_ECHO, WILL_ECHO = b"\xff\xfc\x01", b"\xff\xfb\x01"
GREETING = CRLF + WONT_ECHO + b"Login." + CRLF
PASSWORD_PROMPT = CRLF + b"Enter your password." + CRLF + WILL_ECHO


def noise(size, seed):
    generator = random.Random(seed)
    return bytes(generator.getrandbits(8) for _ in range(size))


def xor(data):
    return bytes(255 - b for b in data)


def transaction(kind, ident, fields):
    data = struct.pack(">H", len(fields))
    for number, value in fields:
        data += struct.pack(">HH", number, len(value)) + value
    return struct.pack(">HHIIII", 0, kind, ident, 0, len(data), len(data)) + data


def path_field(*components):
    data = struct.pack(">H", len(components))
    for name in components:
        data += b"\0\0" + bytes([len(name)]) + name.encode()
    return data


def flatten(name, data):
    name = name.encode()
    info = (b"AMAC????????" + struct.pack(">II", 0, 0x100) + bytes(32) + struct.pack(">HHI", 1904, 0, 0) * 2 +
            struct.pack(">HH", 0, len(name)) + name + struct.pack(">H", 0))

    def fork(kind, body):
        return kind + struct.pack(">III", 0, 0, len(body)) + body

    return b"FILP" + struct.pack(">H", 1) + bytes(16) + struct.pack(">H", 3) + fork(b"INFO", info) + \
        fork(b"DATA", data) + fork(b"MACR", b"")


class Closed(Exception):
    pass


class Connection:
    """A stream whose reads give up after the answer time."""

    def __init__(self, reader, writer):
        self.reader, self.writer = reader, writer

    @classmethod
    async def open(cls, port):
        reader, writer = await asyncio.open_connection("127.0.0.1", port, limit=1 << 22)
        return cls(reader, writer)

    def send(self, data):
        self.writer.write(data)

    async def exactly(self, count):
        try:
            return await asyncio.wait_for(self.reader.readexactly(count), ANSWER_SECONDS)
        except (asyncio.IncompleteReadError, ConnectionError) as error:
            raise Closed(str(error))

    async def until(self, marker, seconds=ANSWER_SECONDS):
        try:
            return await asyncio.wait_for(self.reader.readuntil(marker), seconds)
        except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError) as error:
            raise Closed(str(error))

    def leave(self, how):
        sock = self.writer.get_extra_info("socket")
        if how == "reset" and sock is not None:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        if how == "half-open":
            if self.writer.can_write_eof():
                self.writer.write_eof()
            return
        self.writer.close()


class HotlineUser:
    def __init__(self, ports):
        self.ports, self.next_id, self.away_notices, self.back_notices, self.replies = ports, 1, 0, 0, 0
        self.pending, self.at = b"", 0

    async def log_in(self, name):
        self.connection = await Connection.open(self.ports["hotline"])
        self.connection.send(b"TRTPHOTL\0\1\0\2" + transaction(
            107, 1, [(105, xor(LOGIN)), (106, xor(PASSWORD)), (102, name.encode())]))
        self.step = "hello"
        if await self.connection.exactly(8) != b"TRTP\0\0\0\0":
            raise Closed("hello refused")
        self.step = "login"
        self.next_id = 2
        error, _ = await self.reply_to(1)
        if error != 0:
            raise Closed("login refused")

    async def transaction(self):
        while True:
            taken = self.take()
            if taken is not None:
                return taken
            await self.fill(ANSWER_SECONDS)

    async def fill(self, seconds):
        """Reads what has come, a whole chunk at once: one wait for many
        transactions, or this process, not the server, sets the pace."""
        try:
            chunk = await asyncio.wait_for(self.connection.reader.read(1 << 20), seconds)
        except ConnectionError as error:
            raise Closed(str(error))
        if not chunk:
            raise Closed("closed by the server")
        self.pending = self.pending[self.at:] + chunk
        self.at = 0

    def take(self):
        """The next whole transaction read, noted; None until one has come."""
        if len(self.pending) - self.at < 20:
            return None
        flags, kind, ident, error, _, size = struct.unpack_from(">HHIIII", self.pending, self.at)
        if len(self.pending) - self.at - 20 < size:
            return None
        start, end = self.at + 22, self.at + 20 + size
        self.at = end
        fields, at = {}, start
        while at + 4 <= end:
            number, length = struct.unpack_from(">HH", self.pending, at)
            fields[number] = self.pending[at + 4:at + 4 + length]
            at += 4 + length
        is_reply = flags & 0xFF == 1
        self.replies += is_reply
        # 301: a user changed; bit 0 of the flags in field 112 is away.
        if kind == 301 and 112 in fields and len(fields[112]) == 2:
            if fields[112][1] & 1:
                self.away_notices += 1
            else:
                self.back_notices += 1
        return is_reply, ident, error, fields

    async def reply_to(self, ident):
        while True:
            is_reply, got, error, fields = await self.transaction()
            if is_reply and got == ident:
                return error, fields

    async def ask(self, kind, fields=()):
        ident = self.next_id
        self.next_id += 1
        self.connection.send(transaction(kind, ident, list(fields)))
        error, fields = await self.reply_to(ident)
        if error != 0:
            raise Closed("request %d refused: %r" % (kind, fields.get(100)))
        return fields

    def chat(self, line):
        self.connection.send(transaction(105, self.next_id, [(101, line.encode())]))
        self.next_id += 1

    async def data_connection(self, fields, size=0):
        reference = struct.unpack(">I", fields[107])[0]
        data = await Connection.open(self.ports["data"])
        data.send(b"HTXF" + struct.pack(">III", reference, size, 0))
        return data

    async def download(self, drop):
        fields = await self.ask(202, [(202, path_field(SHARE)), (201, DOWNLOAD.encode())])
        data = await self.data_connection(fields)
        if drop:
            await data.exactly(1)
            data.leave("reset")
            return None
        header = await data.exactly(24)
        content = b""
        for _ in range(struct.unpack(">H", header[22:24])[0]):
            kind, _, _, size = struct.unpack(">4sIII", await data.exactly(16))
            body = await data.exactly(size)
            if kind == b"DATA":
                content = body
        data.leave("close")
        return content

    async def upload(self, name, content, drop):
        flat = flatten(name, content)
        fields = await self.ask(203, [(202, path_field(UPLOADS)), (201, name.encode()),
                                      (108, struct.pack(">I", len(flat)))])
        data = await self.data_connection(fields, len(flat))
        if drop:
            data.send(flat[:len(flat) // 2])
            await data.writer.drain()
            data.leave("reset")
            return False
        data.send(flat)
        try:
            await asyncio.wait_for(data.reader.read(), ANSWER_SECONDS)
        except asyncio.TimeoutError:
            raise Closed("upload's connection stayed open")
        data.leave("close")
        return True

    async def drain(self, seconds):
        """Reads what comes for a while; replies nobody waits for are dropped.
        A quiet spell longer than one answer's wait doesn't end it."""
        end = time.monotonic() + seconds
        while True:
            while self.take() is not None:
                pass
            if time.monotonic() >= end:
                return
            try:
                await self.fill(max(0.0, end - time.monotonic()))
            except asyncio.TimeoutError:
                pass


class TelnetUser:
    def __init__(self, ports):
        self.ports = ports

    async def log_in(self):
        self.connection = await Connection.open(self.ports["chat"])
        if await self.connection.exactly(len(GREETING)) != GREETING:
            raise Closed("no telnet greeting")
        self.connection.send(LOGIN + CRLF)
        if await self.connection.exactly(len(PASSWORD_PROMPT)) != PASSWORD_PROMPT:
            raise Closed("no password prompt")
        self.connection.send(PASSWORD + CRLF)
        while b"has joined chat #0" not in await self.connection.until(b"\n"):
            pass

    async def drain(self, seconds):
        try:
            while True:
                await asyncio.wait_for(self.connection.reader.read(65536), seconds)
        except asyncio.TimeoutError:
            return


class Shell:
    """The administrator's Tcl shell: one line evaluated, its first answer line."""

    async def open(self, port):
        self.connection = await Connection.open(port)
        await self.connection.exactly(len(GREETING))
        self.connection.send(ADMIN + CRLF)
        await self.connection.exactly(len(PASSWORD_PROMPT))
        self.connection.send(ADMIN_PASSWORD + CRLF)
        await self.connection.until(b"Quor Server running")
        await self.connection.until(b"\n")
        return self

    async def eval(self, line):
        self.connection.send(line.encode() + CRLF)
        return (await self.connection.until(b"\n", SHELL_SECONDS)).replace(WONT_ECHO, b"").strip().decode("latin-1")

    async def user_count(self):
        return int(await self.eval("llength [::vek::userids]"))

    async def slot_types(self):
        return await self.eval("set t {}; foreach s [::vek::getslots] { dict incr t [lindex $s 1] }; "
                               "lsort -stride 2 -index 0 $t")

    async def users_back_to(self, count):
        for _ in range(240):
            if await self.user_count() == count:
                return True
            await asyncio.sleep(0.5)
        return False


def server_status(base, field):
    """A field of the Wine process's /proc status, as a number (memory in kB)."""
    pid = open(os.path.join(base, "pid")).read().split()[0]
    for line in open("/proc/%s/status" % pid):
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


def server_memory(base):
    """The server's anonymous resident memory in MiB, as Linux sees the Wine process."""
    return server_status(base, "RssAnon") / 1024.0


class Tally:
    # QUOR_SOAK_ON_FAULT: a shell command run (at most a few times) when a
    # fault is found, with the fault in $QUOR_SOAK_FAULT: a snapshot of the
    # server while what it failed to do may still be under way.
    snapshots_left = 3

    def __init__(self):
        self.counts = dict(sessions=0, chats=0, lists=0, downloads=0, uploads=0, leavings=0)
        self.faults, self.uploaded = [], {}

    def fault(self, what):
        if len(self.faults) < 50:
            self.faults.append(what)
        command = os.environ.get("QUOR_SOAK_ON_FAULT")
        if command and Tally.snapshots_left > 0:
            Tally.snapshots_left -= 1
            subprocess.Popen(command, shell=True, env=dict(os.environ, QUOR_SOAK_FAULT=what))


def closing(user):
    """Closes a session's connection when it ends in a fault, so that the
    client does not stay connected without reading."""
    connection = getattr(user, "connection", None)
    if connection is not None:
        connection.leave("close")


def timed_out(user):
    """A time-out named by the step the session was at."""
    return Closed("%s: no answer in %d s" % (getattr(user, "step", "connecting"), ANSWER_SECONDS))


async def hotline_session(ports, tag, client, session, generator, tally):
    user = HotlineUser(ports)
    try:
        return await hotline_actions(user, tag, client, session, generator, tally)
    except asyncio.TimeoutError:
        closing(user)
        raise timed_out(user)
    except BaseException:
        closing(user)
        raise


async def hotline_actions(user, tag, client, session, generator, tally):
    name = "h%d" % client
    user.step = "login"
    await user.log_in(name)
    tally.counts["sessions"] += 1
    actions = 2 + generator.randrange(6)
    for action in range(actions):
        await user.drain(0.05 + generator.random() * 0.3)
        drop = action == actions - 1 and generator.randrange(4) == 0
        choice = generator.randrange(5)
        user.step = ["chat", "user list", "file list", "download", "upload"][choice]
        if choice == 0:
            user.chat("soak %s %d" % (name, action))
            tally.counts["chats"] += 1
        elif choice in (1, 2):
            await user.ask(300) if choice == 1 else await user.ask(200, [(202, path_field(SHARE))])
            tally.counts["lists"] += 1
        elif choice == 3:
            content = await user.download(drop)
            if drop:
                continue
            if content != DOWNLOAD_CONTENT:
                raise Closed("download came with %d bytes" % len(content))
            tally.counts["downloads"] += 1
        else:
            file = "%s%d-%d-%d.bin" % (tag, client, session, action)
            content = noise(1000 + generator.randrange(200000), generator.getrandbits(32))
            if await user.upload(file, content, drop):
                tally.uploaded[file] = content
                tally.counts["uploads"] += 1
    return user.connection


async def telnet_session(ports, client, generator, tally):
    user = TelnetUser(ports)
    try:
        return await telnet_actions(user, client, generator, tally)
    except asyncio.TimeoutError:
        closing(user)
        raise timed_out(user)
    except BaseException:
        closing(user)
        raise


async def telnet_actions(user, client, generator, tally):
    user.step = "telnet login"
    await user.log_in()
    tally.counts["sessions"] += 1
    for action in range(2 + generator.randrange(6)):
        await user.drain(0.05 + generator.random() * 0.3)
        command = generator.randrange(2) == 0
        line = generator.choice(["/users", "/ls", "/who"]) if command else "soak t%d %d" % (client, action)
        user.connection.send(line.encode() + CRLF)
        tally.counts["lists" if command else "chats"] += 1
    return user.connection


async def soak_client(ports, tag, client, end, tally):
    generator = random.Random(client * 7919 + 1)
    session = 0
    while time.monotonic() < end:
        try:
            if client % 3 == 2:
                connection = await telnet_session(ports, client, generator, tally)
            else:
                connection = await hotline_session(ports, tag, client, session, generator, tally)
            how = generator.choice(["close", "reset", "half-open"])
            connection.leave(how)
            tally.counts["leavings"] += 1
            if how == "half-open":
                await asyncio.sleep(0.5 + generator.random())
                connection.writer.close()
        except (Closed, OSError, asyncio.TimeoutError) as error:
            tally.fault("client %d session %d: %s" % (client, session, str(error) or type(error).__name__))
        session += 1


async def soak_round(ports, tag, clients, seconds):
    tally = Tally()
    end = time.monotonic() + seconds
    await asyncio.gather(*(soak_client(ports, tag, client, end, tally) for client in range(clients)))
    return tally


async def soak(base, ports, clients, seconds):
    shell = await Shell().open(ports["shell"])
    users = await shell.user_count()
    warm_up = await soak_round(ports, "w", clients, seconds)
    print("soak: warm-up: %s, %d faults" % (warm_up.counts, len(warm_up.faults)), flush=True)
    for fault in warm_up.faults[:10]:
        print("soak: warm-up fault: " + fault, flush=True)
    faults = ["warm-up: " + fault for fault in warm_up.faults]
    if not await shell.users_back_to(users):
        faults.append("users not back after the warm-up: %d" % await shell.user_count())
    await asyncio.sleep(PARKED_THREADS_GONE_SECONDS)
    slots, before = await shell.slot_types(), server_memory(base)
    threads_before = server_status(base, "Threads")

    tally = await soak_round(ports, "u", clients, seconds)
    print("soak: %d clients for %d s: %s" % (clients, seconds, tally.counts), flush=True)
    faults += tally.faults
    start = time.monotonic()
    newcomer = HotlineUser(ports)
    try:
        await newcomer.log_in("newcomer")
        await newcomer.ask(300)
        newcomer.connection.leave("close")
        print("soak: a new login and user list after the run in %.3f s" % (time.monotonic() - start))
    except (Closed, OSError, asyncio.TimeoutError) as error:
        faults.append("the newcomer after the run was not served in %.1f s: %s" %
                      (time.monotonic() - start, str(error) or type(error).__name__))
    if not await shell.users_back_to(users):
        faults.append("users not back after the run: %d" % await shell.user_count())
    if await shell.slot_types() != slots:
        faults.append("slots before %s, after %s" % (slots, await shell.slot_types()))
    await asyncio.sleep(PARKED_THREADS_GONE_SECONDS)
    after = server_memory(base)
    print("soak: resident anonymous memory before %.1f MiB, after %.1f MiB; threads before %d, after %d" %
          (before, after, threads_before, server_status(base, "Threads")))
    if after > before * 1.1 + 4:
        faults.append("memory grew from %.1f to %.1f MiB" % (before, after))
    for name, content in tally.uploaded.items():
        with open(os.path.join(base, "Files", UPLOADS, name), "rb") as stored:
            if stored.read() != content:
                faults.append("upload %s differs on disk" % name)
    return faults


async def log_in_users(ports, count, prefix):
    """Logs in count users one after another, every third over telnet; the
    Hotline users are named prefix and their number."""
    hotline, telnet = [], []
    for i in range(count):
        if i % 3 == 2:
            telnet.append(TelnetUser(ports))
            await telnet[-1].log_in()
        else:
            hotline.append(HotlineUser(ports))
            await hotline[-1].log_in("%s%d" % (prefix, i))
    return hotline, telnet


async def replies_after(hotline, answered):
    """Waits at most one answer's time for a reply to each Hotline user
    beyond the count it had in answered."""
    for _ in range(ANSWER_SECONDS * 10):
        if all(user.replies > seen for user, seen in zip(hotline, answered)):
            return
        await asyncio.sleep(0.1)


def send_keep_alives(hotline, telnet):
    """A Hotline keep-alive (500) to each Hotline user, a telnet NOP to each telnet user."""
    for user in hotline:
        user.connection.send(transaction(500, user.next_id, []))
        user.next_id += 1
    for user in telnet:
        user.connection.send(b"\xff\xf1")


async def idle(base, ports, count, seconds, keep_alive_seconds):
    shell = await Shell().open(ports["shell"])
    start = time.monotonic()
    hotline, telnet = await log_in_users(ports, count, "idle")
    print("idle: %d users logged in in %.1f s" % (count, time.monotonic() - start), flush=True)
    faults = []
    if await shell.user_count() != count + 1:
        faults.append("%d users on the list, not %d" % (await shell.user_count(), count + 1))
    readers = [asyncio.ensure_future(user.drain(10 ** 6)) for user in hotline + telnet]

    async def keep_alive():
        lost, answered, sent = 0, [user.replies for user in hotline], time.monotonic()
        send_keep_alives(hotline, telnet)
        for user in hotline + telnet:
            try:
                await asyncio.wait_for(user.connection.writer.drain(), ANSWER_SECONDS)
            except (ConnectionError, asyncio.TimeoutError):
                lost += 1
        await replies_after(hotline, answered)
        print("idle: keep-alives answered within %.1f s" % (time.monotonic() - sent), flush=True)
        lost += sum(user.replies == seen for user, seen in zip(hotline, answered))
        return lost + sum(user.connection.reader.at_eof() for user in hotline + telnet)

    await keep_alive()
    await asyncio.sleep(2)
    first, rounds = server_memory(base), 0
    # Before each round, when what the last one set off has been sent, and
    # just after it, while its away and back changes still go out.
    quiet, busy = [], []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        await asyncio.sleep(min(keep_alive_seconds, max(0.0, end - time.monotonic())))
        quiet.append(server_memory(base))
        lost = await keep_alive()
        if lost:
            faults.append("round %d: %d keep-alives unanswered or connections gone" % (rounds, lost))
        rounds += 1
        busy.append(server_memory(base))
    print("idle: memory before each round %s MiB, just after %s MiB" %
          (" ".join("%.0f" % m for m in quiet), " ".join("%.0f" % m for m in busy)), flush=True)
    # Quiet past the delay and the idle thread's next minute.
    await asyncio.sleep(AWAY_DELAY + 65)
    away = int(await shell.eval("set n 0; foreach u [::vek::userids] { if {![catch {::vek::userattr $u "
                                "away-state} s] && $s eq 1} { incr n } }; set n"))
    told = sum(user.away_notices > 0 for user in hotline)
    # As in the soak, the first round is the warm-up: the heap keeps what
    # its wave of a million notices took, and the hold is measured from it.
    held = busy[0] if busy else first
    later = max(quiet[1:] + busy[1:], default=held)
    print("idle: %d users for %d s, %d keep-alive rounds: resident anonymous memory at the start %.1f MiB, "
          "after the first round %.1f MiB, the most after it %.1f MiB; %d marked away, "
          "%d Hotline users told of others gone away" % (count, seconds, rounds, first, held, later, away, told))
    if later > held * 1.05 + 4:
        faults.append("memory grew from %.1f to %.1f MiB over the hold" % (held, later))
    for reader in readers:
        reader.cancel()
    return faults


async def wave(base, ports, count):
    """Every user marked away at once, then every user back at once: each
    change is told to every Hotline user. Prints how long each wave took
    to reach everyone."""
    shell = await Shell().open(ports["shell"])
    hotline, telnet = await log_in_users(ports, count, "wave")
    readers = [asyncio.ensure_future(user.drain(10 ** 6)) for user in hotline + telnet]
    faults = []

    async def reached(counter, seconds=WAVE_SECONDS):
        # Every other user's change, each user of the load included; the
        # shell's own login stays present.
        for _ in range(seconds * 10):
            if all(counter(user) >= count - 1 for user in hotline):
                return True
            await asyncio.sleep(0.1)
        print("wave: each Hotline user told of %d to %d changes" % (min(map(counter, hotline)), max(map(counter, hotline))))
        return False

    # Activity is counted from a user's first input after the login.
    answered = [user.replies for user in hotline]
    send_keep_alives(hotline, telnet)
    await replies_after(hotline, answered)
    # Nobody went away while the others logged in; now a short delay, and
    # its reload checks every user at once.
    configuration = os.path.join(base, "Configuration.xml")
    with open(configuration) as text:
        changed = text.read().replace('away-delay="%d"' % WAVE_LOGIN_AWAY_DELAY, 'away-delay="1"')
    with open(configuration, "w") as text:
        text.write(changed)
    await asyncio.sleep(3)
    start = time.monotonic()
    if await shell.eval("::vek::reload options") != "":
        faults.append("the options reload failed")
    if not await reached(lambda user: user.away_notices):
        faults.append("not every away change arrived")
    print("wave: %d users away, told to every Hotline user in %.1f s" % (count, time.monotonic() - start), flush=True)
    answered, start = [user.replies for user in hotline], time.monotonic()
    send_keep_alives(hotline, telnet)
    if not await reached(lambda user: user.back_notices):
        faults.append("not every return arrived")
    told = time.monotonic() - start
    await replies_after(hotline, answered)
    late = sum(user.replies == seen for user, seen in zip(hotline, answered))
    if late:
        faults.append("%d keep-alives unanswered" % late)
    print("wave: %d users back, told to every Hotline user in %.1f s, every keep-alive answered in %.1f s" %
          (count, told, time.monotonic() - start), flush=True)
    for reader in readers:
        reader.cancel()
    return faults


def deaf_guest(port):
    """A guest that says hello and logs in with one write, then never reads:
    a small receive buffer, so that what the server sends backs up there."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.connect(("127.0.0.1", port))
    sock.sendall(b"TRTPHOTL\0\1\0\2" + transaction(107, 1, [(105, xor(GUEST)), (102, b"deaf")]))
    return sock


async def chatter(ports, client, end, line_size, tally, heard):
    """Chats as fast as the server answers, reading everything it is sent."""
    user = HotlineUser(ports)
    try:
        await user.log_in("chatter%d" % client)
        tally.counts["sessions"] += 1
        padding = "x" * line_size
        while time.monotonic() < end:
            for _ in range(5):
                user.chat("deaf %d %s" % (client, padding))
                tally.counts["chats"] += 1
            # A user list asked behind the lines: its reply paces the chat.
            ident = user.next_id
            user.next_id += 1
            user.connection.send(transaction(300, ident, []))
            while True:
                is_reply, got, _, fields = await user.transaction()
                if is_reply and got == ident:
                    break
                if 101 in fields:
                    heard[client] = heard.get(client, 0) + 1
        return user
    except BaseException:
        closing(user)
        raise


async def comer(ports, client, end, tally):
    """Comes and goes: every arrival and departure is told to every user."""
    while time.monotonic() < end:
        user = HotlineUser(ports)
        try:
            await user.log_in("comer%d" % client)
            await user.ask(300)
            await user.drain(0.2)
            tally.counts["leavings"] += 1
        finally:
            closing(user)


async def deaf(base, ports, count, chatters, seconds):
    shell = await Shell().open(ports["shell"])
    users = await shell.user_count()
    start = server_memory(base)
    guests = [deaf_guest(ports["hotline"]) for _ in range(count)]
    for _ in range(120):
        if await shell.user_count() >= users + count:
            break
        await asyncio.sleep(0.5)
    logged_in, connected = await shell.user_count() - users, server_memory(base)
    print("deaf: %d deaf guests on the list of %d; resident anonymous memory %.1f MiB, %d threads; load %s" %
          (logged_in, count, connected, server_status(base, "Threads"), os.getloadavg()), flush=True)
    tally, heard = Tally(), {}
    end = time.monotonic() + seconds

    async def watch():
        peak, began = 0.0, time.monotonic()
        while time.monotonic() < end:
            await asyncio.sleep(1)
            memory = server_memory(base)
            peak = max(peak, memory)
            if int(time.monotonic() - began) % 10 == 0:
                print("deaf: %3d s: %.1f MiB, %d threads, %d chats sent; load %.2f" %
                      (time.monotonic() - began, memory, server_status(base, "Threads"), tally.counts["chats"],
                       os.getloadavg()[0]), flush=True)
        return peak

    async def guarded(work):
        try:
            await work
        except (Closed, OSError, asyncio.TimeoutError) as error:
            tally.fault(str(error) or type(error).__name__)

    watcher = asyncio.ensure_future(watch())
    speakers = [chatter(ports, n, end, 4000, tally, heard) for n in range(chatters)]
    await asyncio.gather(*(guarded(work) for work in speakers + [comer(ports, n, end, tally) for n in range(2)]))
    peak = await watcher
    faults = list(tally.faults)
    print("deaf: %d deaf, %d chatters for %d s: %s; lines heard by each chatter %s" %
          (count, chatters, seconds, tally.counts, sorted(heard.values())), flush=True)
    if len(heard) < chatters:
        faults.append("%d of %d chatters heard no chat" % (chatters - len(heard), chatters))
    still = await shell.user_count() - users
    began = time.monotonic()
    newcomer = HotlineUser(ports)
    try:
        await newcomer.log_in("newcomer")
        await newcomer.ask(300)
        print("deaf: a new login and user list in %.3f s" % (time.monotonic() - began), flush=True)
    except (Closed, OSError, asyncio.TimeoutError) as error:
        faults.append("the newcomer was not served: %s" % (str(error) or type(error).__name__))
    finally:
        closing(newcomer)
    held = server_memory(base)
    for guest in guests:
        guest.close()
    if not await shell.users_back_to(users):
        faults.append("users not back after the run: %d" % await shell.user_count())
    await asyncio.sleep(2)
    print("deaf: resident anonymous memory at the start %.1f MiB, %.1f MiB with the deaf logged in, the most "
          "%.1f MiB, %.1f MiB with the deaf still connected (%d of them on the list), %.1f MiB after they left; "
          "%d threads; load %s" % (start, connected, peak, held, still, server_memory(base),
                                   server_status(base, "Threads"), os.getloadavg()))
    # Every deaf guest may hold a bounded backlog, nothing like all it was sent.
    if peak > connected + 64 + count * 0.75:
        faults.append("memory grew from %.1f to %.1f MiB" % (connected, peak))
    if still > count // 10:
        faults.append("%d deaf guests still on the list" % still)
    return faults


def user_data(password, privileges):
    granted = "".join(' %s="yes"' % name for name in privileges.split())
    return ('<?xml version="1.0" encoding="iso-8859-1"?>\n<account>\n\t<password method="plain" value="%s">'
            '</password>\n\t<privileges%s></privileges>\n\t<attributes></attributes>\n</account>\n' %
            (password, granted))


def prepare(base, ports, extra):
    """The base folder: listeners on the ports, the load's accounts and files."""
    servers = "".join('<server protocol="%s" bind-to-ip="127.0.0.1" port="%d"/>\n' % (protocol, ports[name])
                      for name, protocol in (("hotline", "hotline"), ("data", "hotlinedata"),
                                             ("chat", "telnetchat"), ("shell", "tclsh")))
    with open(os.path.join(base, "Configuration.xml"), "w") as config:
        config.write('<?xml version="1.0" encoding="iso-8859-1"?>\n<vek>\n'
                     '<log facility="*" level="%%" target="server.log"/>\n'
                     '<accounts base-directory="accounts"/>\n%s%s</vek>\n' % (servers, extra))
    accounts = {LOGIN: (PASSWORD, "read-chat send-chat download-files upload-files upload-anywhere "
                                  "use-any-name dont-show-agreement"),
                ADMIN: (ADMIN_PASSWORD, "read-chat send-chat tcl-shell dont-show-agreement"),
                GUEST: (b"", "read-chat dont-show-agreement")}
    for login, (password, privileges) in accounts.items():
        os.makedirs(os.path.join(base, "accounts", login.decode()), exist_ok=True)
        with open(os.path.join(base, "accounts", login.decode(), "UserData.xml"), "w") as data:
            data.write(user_data(password.decode(), privileges))
    for folder in (SHARE, UPLOADS):
        os.makedirs(os.path.join(base, "Files", folder), exist_ok=True)
    with open(os.path.join(base, "Files", SHARE, DOWNLOAD), "wb") as download:
        download.write(DOWNLOAD_CONTENT)
    for n in range(20):
        with open(os.path.join(base, "Files", SHARE, "file%d.txt" % n), "w") as small:
            small.write("x")
    with open(os.path.join(base, "ports"), "w") as written:
        written.write(" ".join("%s=%d" % item for item in ports.items()) + "\n")


def main():
    if len(sys.argv) >= 7 and sys.argv[1] == "prepare":
        names = ("hotline", "data", "chat", "shell")
        prepare(sys.argv[2], dict(zip(names, map(int, sys.argv[3:7]))), " ".join(sys.argv[7:]))
        return
    if len(sys.argv) < 3 or sys.argv[1] not in ("soak", "idle", "deaf", "wave"):
        sys.exit(__doc__)
    kind, base = sys.argv[1], sys.argv[2]
    numbers = [int(n) for n in sys.argv[3:]]
    ports = dict(re.findall(r"(\w+)=(\d+)", open(os.path.join(base, "ports")).read()))
    ports = {name: int(port) for name, port in ports.items()}
    if kind == "soak":
        clients, seconds = (numbers + [500, 300][len(numbers):])[:2]
        faults = asyncio.run(soak(base, ports, clients, seconds))
    elif kind == "wave":
        faults = asyncio.run(wave(base, ports, (numbers + [300])[0]))
    elif kind == "deaf":
        count, chatters, seconds = (numbers + [300, 10, 120][len(numbers):])[:3]
        faults = asyncio.run(deaf(base, ports, count, chatters, seconds))
    else:
        users, seconds, keep_alive = (numbers + [1000, 600, 120][len(numbers):])[:3]
        faults = asyncio.run(idle(base, ports, users, seconds, keep_alive))
    for fault in faults:
        print("fault: " + fault)
    sys.exit(1 if faults else 0)


DOWNLOAD_CONTENT = noise(300000, 7)

if __name__ == "__main__":
    main()

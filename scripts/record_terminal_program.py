import os, pty, sys, time, select, struct, fcntl, termios
# usage: rec.py OUT DELAY CMD... ; keys read from env KEYS (python literal list of byte strings)
out, keys, cmd = sys.argv[1], eval(os.environ.get("KEYS", "[]")), sys.argv[2:]
pid, fd = pty.fork()
if pid == 0:
    os.environ["TERM"] = "xterm-256color"; os.environ["LANG"] = "C.UTF-8"; os.environ["PS1"] = "$ "
    os.execvp(cmd[0], cmd)
fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
data = b""
def drain(t):
    global data
    end = time.time() + t
    while time.time() < end:
        r, _, _ = select.select([fd], [], [], 0.05)
        if r:
            try: chunk = os.read(fd, 65536)
            except OSError: return
            data += chunk
            # answer cursor position requests like a terminal would
            if b"\x1b[6n" in chunk: os.write(fd, b"\x1b[1;1R")
drain(1.0)
for k in keys:
    os.write(fd, k); drain(0.3)
drain(0.5)
open(out, "wb").write(data)

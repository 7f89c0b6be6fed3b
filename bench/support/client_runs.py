"""What the benchmarks that start the built client share: a network namespace with only the
loopback link, and an Xvfb on a free display."""

import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.join(ROOT, "build", "default")


def in_loopback_namespace(script):
    """Runs `script` again inside a new network namespace with only the loopback link up."""
    if os.environ.get("VEMRA_BENCH_NETNS") == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    env = dict(os.environ, VEMRA_BENCH_NETNS="1")
    unshare = ["unshare", "--net"] if os.geteuid() == 0 else ["unshare", "--user", "--map-root-user", "--net"]
    os.execvpe(unshare[0], unshare + ["--", sys.executable, os.path.abspath(script)] + sys.argv[1:], env)


def start_xvfb(screen):
    """An Xvfb on a free display; answers the process and the display name."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number:
        sys.exit("Xvfb did not start")
    return xvfb, ":" + number

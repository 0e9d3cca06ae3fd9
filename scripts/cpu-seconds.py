#!/usr/bin/env python3
"""cpu-seconds.py FILE COMMAND...: runs COMMAND and writes the processor seconds (user and
system) that it and every process it started used into FILE; exits with COMMAND's exit code.

Wine starts each Windows program in a process of its own that it detaches from its parent, so
the shell's own accounting never sees it. This process is made the subreaper of everything
COMMAND starts: a detached process is handed to it when its parent lets go of it, and its time
is counted when it ends. A process still running when COMMAND ends (Wine's server, which lingers
for its next program) is not waited for, and its time is not counted."""
import ctypes
import os
import resource
import subprocess
import sys

PR_SET_CHILD_SUBREAPER = 36


def reap_ended():
    """Collects every descendant that has ended, without waiting for those still running."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: cpu-seconds.py FILE COMMAND...")
    out, command = sys.argv[1], sys.argv[2:]
    libc = ctypes.CDLL(None, use_errno=True)
    subreaper = libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0
    code = subprocess.call(command)
    reap_ended()
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    with open(out, "w") as f:
        # "-" where the system has no subreapers: the figure would leave Wine's processes out.
        f.write(f"{used.ru_utime + used.ru_stime:.1f}\n" if subreaper else "-\n")
    sys.exit(code if code >= 0 else 128 - code)


if __name__ == "__main__":
    main()

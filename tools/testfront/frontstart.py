"""Starting the test front (or another child that says on standard output
where it listens) and waiting for that line, bounded, for the tests, the soak
run and the tools.

The child's standard error goes to a file, never to a pipe nobody reads: a
front that logs for long would fill a pipe and stall. When the child does not
start in time, or ends first, it is stopped and the error raised carries
what it printed on both."""

import os
import select
import subprocess
import tempfile
import time

# Seconds a child has to print its line. A loaded machine (CI running six
# suites at once, a fresh clone compiling its bytecode) has taken over 5 s to
# start the front; the bound only ends a child that will not start.
START_BOUND = 30.0


class StartFailed(RuntimeError):
    """The child did not print its line in time or ended before it."""


class Child:
    """A child process, started and read until a line of its standard output
    begins with `until`. `lines` are the lines up to and with
    that one, as text and without their ends; `line` is the last of them.
    Standard error goes to the file named `log`, else to an unnamed one;
    read_log() gives what is in it. Standard output stays a pipe, not read
    after the line."""

    def __init__(self, cmd, until, bound=START_BOUND, log=None):
        self.err = open(log, 'w+b') if log else tempfile.TemporaryFile()
        try:
            self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=self.err)
        except BaseException:
            self.err.close()
            raise
        self.lines = []
        try:
            why = self._read_until(until, bound)
        except BaseException:
            self.stop(kill=True)
            raise
        if why:
            if why.startswith('closed'):    # see how it ends
                try:
                    self.proc.wait(2.0)
                except subprocess.TimeoutExpired:
                    pass
            end = self.describe_end()
            self.stop(kill=True)
            raise StartFailed('%s, %s (%s)\n--- its standard output:\n%s\n--- its standard error:\n%s'
                              % (why, end, ' '.join(cmd), '\n'.join(self.lines), self.log.rstrip()))
        self.line = self.lines[-1]

    def _read_until(self, until, bound):
        """None once the line is read; else why not."""
        deadline = time.monotonic() + bound
        fd = self.proc.stdout.fileno()
        pending = b''
        while True:
            while b'\n' in pending:
                raw, pending = pending.split(b'\n', 1)
                self.lines.append(raw.decode(errors='replace'))
                if self.lines[-1].startswith(until):
                    return None
            left = deadline - time.monotonic()
            if left <= 0:
                break
            if not select.select([fd], [], [], left)[0]:
                continue
            chunk = os.read(fd, 4096)
            if not chunk:
                if pending:
                    self.lines.append(pending.decode(errors='replace'))
                return 'closed its output before printing %r' % until
            pending += chunk
        if pending:
            self.lines.append(pending.decode(errors='replace'))
        return 'printed no line %r in %g s' % (until, bound)

    def describe_end(self):
        rc = self.proc.poll()
        if rc is None:
            return 'still running'
        return 'killed by signal %d' % -rc if rc < 0 else 'exit status %d' % rc

    def read_log(self):
        """What the child wrote to standard error so far."""
        fd = self.err.fileno()
        return os.pread(fd, os.fstat(fd).st_size, 0).decode(errors='replace')

    def stop(self, kill=False, grace=3.0):
        """Ends the child (SIGTERM, after `grace` seconds SIGKILL; at once
        SIGKILL with kill), waits for it, keeps its standard error in `log`
        and closes the files. Once is enough; again does nothing."""
        if self.err.closed:
            return
        if self.proc.poll() is None:
            if kill:
                self.proc.kill()
            else:
                self.proc.terminate()
            try:
                self.proc.wait(grace)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log = self.read_log()
        self.proc.stdout.close()
        self.err.close()

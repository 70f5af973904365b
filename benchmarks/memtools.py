"""Resident-memory probes and machine facts shared by the benchmark scripts.

Peak RSS of a build is measured in a child process that does nothing but
generate its corpus and build. Generating the corpus has a transient peak of
its own (numpy temporaries), which would hide a smaller build peak behind
ru_maxrss. So after generation the child trims the heap and, where Linux
allows it (/proc/self/clear_refs, "5"), resets the high-water mark to the
current RSS; its value after the build is then the build's own peak. Without
the reset the delta is only a lower bound, and the reports say so.

The high-water mark read is VmHWM (/proc/self/status), the per-address-space
value from which ru_maxrss is taken. ru_maxrss itself is not usable in a child
started by a big parent: Linux carries the parent's RSS at fork time across
exec into the child's ru_maxrss, and clear_refs cannot lower that part.
"""

from __future__ import annotations

import ctypes
import gc
import json
import os
import platform
import resource
import subprocess
import sys
import time
from importlib import metadata

MB = 1024 * 1024


def _status_kb(field: str) -> int:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


def rss_bytes() -> int:
    return _status_kb("VmRSS") * 1024


def hwm_bytes() -> int:
    return _status_kb("VmHWM") * 1024


def maxrss_bytes() -> int:
    # Linux reports ru_maxrss in KiB.
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def trim() -> None:
    """Collect garbage and hand free heap pages back, so RSS is the live size."""
    gc.collect()
    try:
        ctypes.CDLL("libc.so.6").malloc_trim(0)
    except (OSError, AttributeError):
        pass


def reset_peak() -> bool:
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        return False
    # A successful reset brings the mark down to (about) the current RSS.
    return hwm_bytes() <= rss_bytes() + 4 * MB


class PeakProbe:
    """with PeakProbe() as p: build()   ->  p.result() holds the build's peak."""

    def __enter__(self):
        self.hwm_gen = hwm_bytes()  # includes corpus generation
        trim()
        self.rss_before = rss_bytes()
        self.reset_ok = reset_peak()
        self.hwm_before = hwm_bytes()
        self.t0, self.c0 = time.perf_counter(), time.process_time()
        return self

    def __exit__(self, *exc):
        self.seconds = time.perf_counter() - self.t0
        self.cpu_seconds = time.process_time() - self.c0
        self.hwm_after = hwm_bytes()
        self.rss_after = rss_bytes()
        self.ru_maxrss_after = maxrss_bytes()
        # Freed-but-cached heap would otherwise count as kept by the model.
        trim()
        self.rss_trimmed = rss_bytes()
        return False

    def result(self) -> dict:
        base = self.rss_before if self.reset_ok else self.hwm_before
        return {
            "seconds": self.seconds,
            "cpu_seconds": self.cpu_seconds,
            "peak_gen": self.hwm_gen,
            "rss_before": self.rss_before,
            "peak_before": self.hwm_before,
            "peak_after": self.hwm_after,
            "rss_after": self.rss_after,
            "rss_trimmed": self.rss_trimmed,
            "reset_ok": self.reset_ok,
            "ru_maxrss_after": self.ru_maxrss_after,
            # Without the reset, a build peak below the generation peak is
            # invisible, so the delta is a lower bound.
            "peak_delta": max(0, self.hwm_after - base),
            "retained": self.rss_trimmed - self.rss_before,
        }


def run_child(argv: list, timeout: float) -> dict:
    """Run `python argv...` and parse the JSON object on its last stdout line."""
    cmd = [sys.executable] + [str(a) for a in argv]
    try:
        proc = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"error": f"timed out after {timeout:.0f}s"}
    lines = [ln for ln in proc.stdout.splitlines() if ln.startswith("{")]
    if proc.returncode != 0 or not lines:
        tail = (proc.stderr or proc.stdout).strip().splitlines()[-3:]
        return {"error": f"exit {proc.returncode}: " + " | ".join(tail)}
    return json.loads(lines[-1])


def emit(obj: dict) -> None:
    print(json.dumps(obj), flush=True)


def version_of(dist: str) -> str:
    try:
        return metadata.version(dist)
    except metadata.PackageNotFoundError:
        return "not installed"


def machine_info() -> dict:
    model = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    mem_total = 0
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemTotal:"):
                    mem_total = int(line.split()[1]) * 1024
    except OSError:
        pass
    try:
        usable = len(os.sched_getaffinity(0))
    except AttributeError:
        usable = os.cpu_count()
    return {
        "cpu": model,
        "cores": os.cpu_count(),
        "usable_cores": usable,
        "mem_gib": round(mem_total / 2**30, 1),
        "loadavg": tuple(round(x, 2) for x in os.getloadavg()),
        "python": platform.python_version(),
        "platform": platform.platform(),
        "niceness": os.nice(0),
    }


def fmt_machine(info: dict) -> str:
    return (f"machine: {info['cpu']}, {info['cores']} cores ({info['usable_cores']} usable), "
            f"{info['mem_gib']} GiB RAM, load {info['loadavg']}, nice {info['niceness']}; "
            f"Python {info['python']} on {info['platform']}")


def mb(nbytes) -> str:
    return "n/a" if nbytes is None else f"{nbytes / MB:.1f}"

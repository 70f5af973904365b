"""Bit-for-bit comparison of nested results.

Floats are equal iff both are NaN (any payload, any sign) or their bit
patterns are identical, so +0.0 differs from -0.0. Ints compare by value,
strs and bytes by content. Lists and tuples compare element by element and
are not interchangeable (a result documented as a tuple must be one). Dicts
compare by key set and per-key value; key order is ignored.
"""

import math
import struct

__all__ = ["same", "assert_same", "first_difference"]


def _bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def _show(x):
    if isinstance(x, float):
        if math.isnan(x):
            return "nan"
        return "%r (%s)" % (x, x.hex())
    text = repr(x)
    return text if len(text) <= 80 else text[:77] + "..."


def _kind(x):
    if isinstance(x, bool):
        return "bool"
    if isinstance(x, float):
        return "float"
    if isinstance(x, int):
        return "int"
    if isinstance(x, str):
        return "str"
    if isinstance(x, (bytes, bytearray)):
        return "bytes"
    if isinstance(x, list):
        return "list"
    if isinstance(x, tuple):
        return "tuple"
    if isinstance(x, dict):
        return "dict"
    if x is None:
        return "None"
    return type(x).__name__


def first_difference(a, b, path=""):
    """Message describing the first difference between a and b, or None."""
    where = path or "<root>"
    ka, kb = _kind(a), _kind(b)
    if ka != kb:
        return "at %s: %s %s != %s %s" % (where, ka, _show(a), kb, _show(b))
    if ka == "float":
        if math.isnan(a) and math.isnan(b):
            return None
        if math.isnan(a) or math.isnan(b) or _bits(a) != _bits(b):
            return "at %s: %s != %s" % (where, _show(a), _show(b))
        return None
    if ka in ("list", "tuple"):
        if len(a) != len(b):
            return "at %s: %s of length %d != length %d" % (where, ka, len(a), len(b))
        for i, (x, y) in enumerate(zip(a, b)):
            found = first_difference(x, y, "%s[%d]" % (path, i))
            if found is not None:
                return found
        return None
    if ka == "dict":
        only_a = [key for key in a if key not in b]
        only_b = [key for key in b if key not in a]
        if only_a or only_b:
            return "at %s: keys only in first %s, keys only in second %s" % (
                where,
                _show(only_a),
                _show(only_b),
            )
        for key in a:
            found = first_difference(a[key], b[key], "%s[%r]" % (path, key))
            if found is not None:
                return found
        return None
    if a != b:
        return "at %s: %s != %s" % (where, _show(a), _show(b))
    return None


def same(a, b):
    """True iff a and b are equal bit for bit."""
    return first_difference(a, b) is None


def assert_same(a, b, path=""):
    """Raise AssertionError naming the path of the first bitwise difference."""
    found = first_difference(a, b, path)
    if found is not None:
        raise AssertionError(found)

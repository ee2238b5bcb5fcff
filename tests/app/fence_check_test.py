#!/usr/bin/env python3
"""A fence that does not take stops the server at its start. PAPPL's
library is copied into the test's tree with the relocations naming one
function it calls set to "none", as a library linked with
-Bsymbolic-functions would have none; the application started on that copy
names the function and what its fence stood for in one error line, ends
with a non-zero status, and never listened (app/fences/takeovers.h)."""

import os
import platform
import re
import stat
import struct
import subprocess
import sys

import apptest as t

FUNCTION = "_papplJobValidateDocumentAttributes"
SHT_RELA = 4
R_X86_64_NONE = 0


def pappl_library(app):
    """The path of the libpappl.so.1 the application loads."""
    r = t.run(["ldd", app])
    found = re.search(r"^\s*libpappl\.so\.1 => (\S+)", r.stdout, re.MULTILINE)
    if r.returncode != 0 or not found:
        t.fail(f"ldd finds no libpappl.so.1 for {app}:\n{r.stdout}{r.stderr}")
    return found.group(1)


def unbind(data, name):
    """Sets every relocation of the x86_64 ELF image data that names the
    symbol name to R_X86_64_NONE; returns how many there were."""
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        t.fail("PAPPL's library is not a 64-bit little-endian ELF file")
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x3A)
    # sh_type, sh_offset, sh_size, sh_link, sh_entsize of each section.
    sections = []
    for i in range(shnum):
        at = shoff + i * shentsize
        _, sh_type, _, _, offset, size, link, _, _, entsize = struct.unpack_from("<IIQQQQIIQQ",
                                                                                 data, at)
        sections.append((sh_type, offset, size, link, entsize))
    changed = 0
    for sh_type, offset, size, link, entsize in sections:
        if sh_type != SHT_RELA:
            continue
        _, symbols, _, strings_index, sym_size = sections[link]
        strings = sections[strings_index][1]
        for at in range(offset, offset + size, entsize):
            _, info = struct.unpack_from("<QQ", data, at)
            symbol = info >> 32
            if symbol == 0 or info & 0xFFFFFFFF == R_X86_64_NONE:
                continue
            st_name, = struct.unpack_from("<I", data, symbols + symbol * sym_size)
            end = data.index(b"\0", strings + st_name)
            if data[strings + st_name:end] == name.encode():
                struct.pack_into("<Q", data, at + 8, (symbol << 32) | R_X86_64_NONE)
                changed += 1
    return changed


def test(options):
    if platform.machine() != "x86_64":
        t.skip(f"the relocations are rewritten for x86_64 only, not {platform.machine()}")
    t.require([("ldd", "libc-bin")])
    with t.AppServer(options, "fences") as app:
        original = pappl_library(options.app)
        libdir = os.path.join(app.root, "lib")
        os.makedirs(libdir)
        with open(original, "rb") as f:
            data = bytearray(f.read())
        count = unbind(data, FUNCTION)
        if count == 0:
            t.fail(f"{original} has no relocation naming {FUNCTION}")
        with open(os.path.join(libdir, "libpappl.so.1"), "wb") as f:
            f.write(data)
        # A PLT relocation of type none is passed over only where the loader
        # binds every call at load (Debian's libpappl asks for that itself):
        # lazily bound, it ends the process before it starts.
        env = dict(app.env, LD_LIBRARY_PATH=libdir, LD_BIND_NOW="1")
        try:
            r = subprocess.run(app.server_command(t.random.randint(*t.PORT_RANGE)), env=env,
                               capture_output=True, text=True, timeout=60)
        except subprocess.TimeoutExpired:
            t.fail("the application started on a PAPPL whose calls skip a fence did not end:\n" +
                   app.tail_log())
        with open(app.log, errors="replace") as f:
            log = f.read()
        problems = []
        if r.returncode == 0:
            problems.append("exit status 0")
        errors = [line for line in log.splitlines() if line.startswith("E ")]
        wanted = (f"PAPPL's library calls {FUNCTION} inside itself, so the document format fence "
                  "cannot take: a document of a format the printer does not take would be accepted "
                  "and its job aborted later.")
        if [line.split("] ", 1)[-1] for line in errors] != [wanted]:
            problems.append("the error lines are not the one naming " + FUNCTION)
        if not any(line.startswith("F ") and "The server does not start: 1 of its fences" in line
                   for line in log.splitlines()):
            problems.append("no fatal line says the server does not start")
        sockets = [os.path.join(top, name) for where in ("state", "tmp")
                   for top, _, names in os.walk(app.dirs[where]) for name in names
                   if stat.S_ISSOCK(os.lstat(os.path.join(top, name)).st_mode)]
        if "Listening for connections on" in log or sockets:
            problems.append("the server listened: " + " ".join(sockets))
        if problems:
            t.fail("; ".join(problems) + f"\nstatus {r.returncode}, output:\n{r.stdout}{r.stderr}"
                   f"\nlog:\n{log}")
        print(f"{count} relocation(s) of {FUNCTION} set to none: status {r.returncode}, "
              f"the log says: {errors[0]}")


if __name__ == "__main__":
    t.main(test, sys.argv)

"""Short private folders for the sockets of a run.

WebKit, the session bus and the keyring make their sockets under XDG_RUNTIME_DIR, and a socket's
path holds at most 107 bytes: past that the web process cannot start and the driver reports the
session "deleted because of page crash or hang". So the runtime folders of a run are made in /tmp
with a short name, whatever TMPDIR is, and a run that cannot have one says so.
"""

import os
import shutil
import sys
import tempfile

# sun_path holds 108 bytes, its closing NUL included.
SOCKET_PATH_MAX = 107
# Room for the longest name made under the folder (WebKit's "webkitgtk/dbus-proxy-XXXXXX", the
# keyring's "keyring/.ssh" and the like), with a margin.
SOCKET_NAME_ROOM = 48

_made = []


def short_private_dir(prefix):
    """A new folder (0700) whose path leaves SOCKET_NAME_ROOM bytes for socket names, in /tmp or,
    failing that, in TMPDIR; a warning on stderr when neither leaves that much."""
    bases = ["/tmp"]
    other = tempfile.gettempdir()
    if other not in bases:
        bases.append(other)
    path = None
    for base in bases:
        try:
            path = tempfile.mkdtemp(prefix=prefix, dir=base)
        except OSError:
            continue
        if len(os.fsencode(path)) + SOCKET_NAME_ROOM <= SOCKET_PATH_MAX:
            break
        shutil.rmtree(path, ignore_errors=True)
        path = None
    if path is None:
        path = tempfile.mkdtemp(prefix=prefix)
        warn_if_long(path)
    os.chmod(path, 0o700)
    _made.append(path)
    return path


def remove(path):
    shutil.rmtree(path, ignore_errors=True)
    if path in _made:
        _made.remove(path)


def remove_all():
    for path in list(_made):
        remove(path)


def warn_if_long(path):
    """Says so on stderr when sockets made under `path` may not fit; True when they fit."""
    size = len(os.fsencode(path))
    if size + SOCKET_NAME_ROOM <= SOCKET_PATH_MAX:
        return True
    print(f"e2e: WARNING: the sockets' folder {path or '(none)'} is {size} bytes: socket paths under it may pass "
          f"the {SOCKET_PATH_MAX}-byte limit, and the window then fails to start (\"session deleted because of page "
          "crash or hang\", \"Unknown error creating top level browsing context\"). Make /tmp writable or set a "
          "shorter TMPDIR.", file=sys.stderr, flush=True)
    return False

#!/bin/sh
# Runs a command on a session bus of its own, never the user's, with throw-away home and data
# folders:
#   unlocked  a GNOME keyring (secrets only) unlocked with a test password
#   bus-only  a bus on which no Secret Service exists nor can be started
#   no-bus    no session bus at all
set -eu
usage() { echo "usage: $0 unlocked|bus-only|no-bus COMMAND [ARG...]"; }
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  unlocked|bus-only|no-bus) mode=$1; shift ;;
  *) usage >&2; exit 2 ;;
esac
[ $# -gt 0 ] || { usage >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tolvarek-keyring-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/runtime"
chmod 700 "$tmp/runtime"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/runtime"
export TOLVAREK_TEST_KEYRING="$mode"
unset DBUS_SESSION_BUS_ADDRESS

case "$mode" in
  unlocked)
    # The daemon reads the password on its standard input, creates the login keyring with it and
    # makes it the default collection; it ends with the bus.
    status=0
    dbus-run-session -- sh -c '
      printf %s tolvarek-test | gnome-keyring-daemon --unlock --components=secrets --foreground >/dev/null 2>&1 &
      daemon=$!
      i=0
      until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
          org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
        i=$((i + 1)); [ $i -lt 100 ] || { echo "the keyring did not start" >&2; exit 1; }
        sleep 0.05
      done
      status=0
      "$@" || status=$?
      kill $daemon 2>/dev/null || true
      exit $status' sh "$@" || status=$?
    exit $status ;;
  bus-only)
    cat > "$tmp/bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    status=0
    dbus-run-session --config-file="$tmp/bus.conf" -- "$@" || status=$?
    exit $status ;;
  no-bus)
    status=0
    "$@" || status=$?
    exit $status ;;
esac

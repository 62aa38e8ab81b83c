#!/usr/bin/env bash
# Waits (up to 5 s) until a Secret Service owns its name on the session bus. A keyring
# daemon just started with --unlock may answer before it owns the name, and a first call
# before then would make the bus start a second keyring, a locked one.
for _ in $(seq 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
    exit 0
  fi
  sleep 0.05
done
echo "No Secret Service owns org.freedesktop.secrets on the session bus after 5 s." >&2
exit 1

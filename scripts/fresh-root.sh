#!/usr/bin/env bash
# Runs the README's two commands, as a new user would, in a freshly bootstrapped Debian root: a
# minimal Debian of the given release with nothing else installed, a clone of this checkout's
# HEAD in /src, and `bash scripts/demo.sh` then `bash scripts/test.sh` run there as root. Shows
# what a missing install step hides on a machine that has it. Takes the mirror this machine's
# apt sources name; installs debootstrap if it is missing; undoes its mounts however it ends.
# Usage: scripts/fresh-root.sh [bookworm|trixie] [DIR]
#   DIR (default: a new folder under /var/tmp) is removed at the end unless KEEP_ROOT=1.
#   COMMANDS overrides what runs in /src (default: the README's two commands).
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$(pwd)
release=${1:-bookworm}
case $release in bookworm|trixie) ;; *) echo "usage: $0 [bookworm|trixie] [DIR]" >&2; exit 2 ;; esac
[ "$(id -u)" -eq 0 ] || { echo "$0: debootstrap and chroot need root" >&2; exit 2; }
dir=${2:-$(mktemp -d /var/tmp/zelk-fresh-"$release"-XXXXXX)}
commands=${COMMANDS:-"bash scripts/demo.sh && bash scripts/test.sh"}

# The mirrors this machine's apt sources name, for Debian and its security updates.
sources=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
uris=$(grep -oE '(https?|file)://[^ ]+' <<<"$sources" | sort -u)
mirror=$(grep -E '/debian/?$' <<<"$uris" | head -1 || true)
security=$(grep -E '/debian-security/?$' <<<"$uris" | head -1 || true)
[ -n "$mirror" ] || { echo "$0: this machine's apt sources name no Debian mirror" >&2; exit 1; }

if ! command -v debootstrap >/dev/null; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
fi

mounted=()
cleanup() {
  local status=$?
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  if [ "${KEEP_ROOT:-0}" != 1 ] && [ -d "$dir" ]; then
    # Only once nothing is mounted beneath it any more.
    if ! grep -qF " $dir/" /proc/mounts; then rm -rf --one-file-system "$dir"; fi
  fi
  exit "$status"
}
trap cleanup EXIT INT TERM
mount_into() {
  mkdir -p "$dir$2"
  mount "${@:3}" "$1" "$dir$2"
  mounted+=("$dir$2")
}

started=$SECONDS
echo "== debootstrap --variant=minbase $release $dir $mirror =="
debootstrap --variant=minbase "$release" "$dir" "$mirror" >"$dir.debootstrap.log" 2>&1 ||
  { cat "$dir.debootstrap.log"; exit 1; }
rm -f "$dir.debootstrap.log"
{
  echo "deb $mirror $release main"
  echo "deb $mirror $release-updates main"
  [ -z "$security" ] || echo "deb $security $release-security main"
} >"$dir/etc/apt/sources.list"
# The mirror may be a snapshot whose Release files have expired, as this machine's apt allows.
cp /etc/apt/apt.conf.d/*artifact-registry* "$dir/etc/apt/apt.conf.d/" 2>/dev/null || true
cp /etc/resolv.conf "$dir/etc/resolv.conf" 2>/dev/null || true
echo "bootstrapped in $((SECONDS - started)) s"

mount_into proc /proc -t proc
mount_into sysfs /sys -t sysfs
mount_into /dev /dev --bind
mount_into devpts /dev/pts -t devpts
# Debian 13 keeps /tmp in memory (tmpfs), Debian 12 on the disk.
[ "$release" = bookworm ] || mount_into tmpfs /tmp -t tmpfs

git clone -q --no-hardlinks "$checkout" "$dir/src"
echo "== in the fresh $release root, from a clone of $(git rev-parse --short HEAD): $commands =="
started=$SECONDS
chroot "$dir" /usr/bin/env -i HOME=/root TERM=dumb PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  bash -c "cd /src && $commands"
echo "== passed in the fresh $release root in $((SECONDS - started)) s =="

# shellcheck shell=bash
# Sourced by scripts/distro-test and scripts/system-test: a minimal Debian
# root of one release, made once and kept.
#
#   make_debian_root DIST TARGET LOG [PACKAGE...]
#
# debootstraps DIST (`--variant=minbase`, from DEBIAN_ROOT_MIRROR or
# Debian's own mirror) into TARGET.partial, installs the PACKAGEs there with
# the release's own apt-get (so they come with what that release depends on),
# copies the machine's resolv.conf in, and only then renames it to TARGET: a
# run that fails half way leaves no TARGET behind to be reused. The output of
# both steps goes to LOG; on failure its last lines go to standard error.
make_debian_root() {
  local dist=$1 target=$2 log=$3
  shift 3
  local partial=$target.partial mirror=${DEBIAN_ROOT_MIRROR:-http://deb.debian.org/debian}
  rm -rf "$partial"
  echo "== debootstrap --variant=minbase $dist into $target"
  if ! debootstrap --variant=minbase "$dist" "$partial" "$mirror" >"$log" 2>&1; then
    tail -20 "$log" >&2
    echo "debootstrap of $dist failed" >&2
    return 1
  fi
  cp -L /etc/resolv.conf "$partial/etc/resolv.conf"
  if [ $# -gt 0 ]; then
    # A mirror in mid-sync may fail the first update.
    if ! chroot "$partial" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
      /bin/bash -c '{ apt-get -q update || { sleep 20; apt-get -q update; }; } &&
                    apt-get -q install -y --no-install-recommends "$@" && apt-get clean' apt "$@" >>"$log" 2>&1; then
      tail -20 "$log" >&2
      echo "installing $* into the $dist root failed" >&2
      return 1
    fi
  fi
  mv "$partial" "$target"
}

#!/bin/sh
# For maintainers: follows the README as a newcomer would, in a fresh minimal
# Debian 12 root made with debootstrap, as a user with sudo, each part in a
# clone of the last commit of its own:
#   1. ./tools/install-deps.sh, then every command of the Install section in
#      order; the installed program answers --version and hides and reads a
#      message;
#   2. ./tools/run.sh (whose window has no display there), then the package
#      command;
#   3. the quick-tests line of the Test it section.
# Prints each step's time and warnings, and fails at the first step that does.
# Run as root on Debian or Ubuntu; it downloads some hundreds of megabytes.
#   fresh-debian.sh [FOLDER]   the root goes in FOLDER/root, made afresh
#                              (default build-fresh-debian; kept for a look)
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
folder=$(realpath -m "${1:-$source_dir/build-fresh-debian}")
root=$folder/root
user=newcomer
started=$(date +%s)

if [ "$(id -u)" -ne 0 ]; then
    echo "$0: run as root (debootstrap and chroot)" >&2
    exit 2
fi
if ! command -v debootstrap >/dev/null 2>&1; then
    apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends debootstrap
fi

mounted=""
unmount() {
    for point in $mounted; do
        umount -l "$point" 2>/dev/null || true
    done
    mounted=""
}
trap unmount EXIT INT TERM

# A root left by an earlier run may still have its mounts.
for point in "$root/dev/pts" "$root/dev" "$root/proc"; do
    if mountpoint -q "$point" 2>/dev/null; then
        umount -l "$point"
    fi
done
rm -rf "$folder"
mkdir -p "$folder"

# The mirror apt uses here; the root's apt gets the same sources and settings.
mirror=$(sed -n 's/^URIs: *\([^ ]*\/debian\)$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
if [ -z "$mirror" ]; then
    mirror=$(sed -n 's/^deb  *\(\[[^]]*\]  *\)\{0,1\}\([^ ]*\/debian\)  *bookworm .*/\2/p' /etc/apt/sources.list 2>/dev/null |
        head -n 1)
fi
mirror=${mirror:-http://deb.debian.org/debian}

echo "== debootstrap bookworm from $mirror into $root"
step_started=$(date +%s)
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$folder/debootstrap.log" 2>&1 ||
    { tail -n 30 "$folder/debootstrap.log"; exit 1; }
echo "   $(($(date +%s) - step_started)) s"

# (debootstrap's own sources.list would name the mirror twice.)
rm -f "$root/etc/apt/sources.list"
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list \
    /etc/apt/apt.conf.d/*; do
    if [ -f "$file" ]; then
        mkdir -p "$root$(dirname "$file")"
        cp "$file" "$root$file"
    fi
done
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount --bind /dev "$root/dev" && mounted="$root/dev $mounted"
mount --bind /dev/pts "$root/dev/pts" && mounted="$root/dev/pts $mounted"
mount -t proc proc "$root/proc" && mounted="$root/proc $mounted"

# A user as a fresh desktop install has one: sudo without a password here.
chroot "$root" sh -c "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    --no-install-recommends sudo >/dev/null && useradd --create-home --shell /bin/sh $user && \
    echo '$user ALL=(ALL) NOPASSWD: ALL' >/etc/sudoers.d/$user && chmod 440 /etc/sudoers.d/$user"
home=/home/$user

# The README's command lines: the indented lines of a section.
section_commands() {
    sed -n "/^## $1\$/,/^## /{/^    /s/^    //p}" "$source_dir/README.md"
}

# A clone of the last commit (uncommitted changes are not tried).
clone() {
    git clone --quiet --no-checkout "$source_dir" "$root$home/$1"
    git -C "$root$home/$1" checkout --quiet --detach "$(git -C "$source_dir" rev-parse HEAD)"
    chroot "$root" chown -R "$user:$user" "$home/$1"
}

# step CLONE EXPECTED-STATUS COMMAND: runs COMMAND in the clone as the user.
total_warnings=0
step() {
    number=$((${number:-0} + 1))
    log="$folder/step-$number.log"
    echo "== [$1] $3"
    step_started=$(date +%s)
    status=0
    chroot "$root" runuser -u "$user" -- env -i HOME="$home" USER="$user" LANG=C.UTF-8 \
        PATH=/usr/local/bin:/usr/bin:/bin TERM=dumb sh -c "cd ~/$1 && $3" </dev/null >"$log" 2>&1 || status=$?
    # The compilers' and CMake's (apt's notes about scripts are not counted).
    warnings=$(grep -c -E "warning:|CMake Warning" "$log" || true)
    total_warnings=$((total_warnings + warnings))
    echo "   $(($(date +%s) - step_started)) s, exit status $status, $warnings warning lines (log: $log)"
    if [ "$warnings" -ne 0 ]; then
        grep -E "warning:|CMake Warning" "$log" | head -n 5
    fi
    if [ "$status" -ne "$2" ]; then
        tail -n 30 "$log"
        echo "== Failed: [$1] $3 ended with $status, not $2" >&2
        exit 1
    fi
}

clone install
step install 0 "./tools/install-deps.sh"
section_commands Install >"$folder/install-commands"
while IFS= read -r command; do
    step install 0 "$command"
done <"$folder/install-commands"
step install 0 "velmarrow --version | tee /dev/stderr | grep -qx 'velmarrow 1.0.0'"
step install 0 "mkdir -p ~/work && cd ~/work && echo secret | velmarrow hide --message 'Tea at noon, by the bend' \
--password-stdin && echo secret | velmarrow read --password-stdin | grep -qx 'Tea at noon, by the bend'"

clone run
# The window cannot open without a display: the program says so and fails.
step run 1 "./tools/run.sh"
grep -q "cannot open the window" "$log"
step run 0 "$(section_commands Install | grep -- '--target package')"
step run 0 "/usr/bin/velmarrow --version"

clone quick
step quick 0 "$(section_commands 'Test it' | grep -- '-L unit')"
grep -E "tests passed|Total Test time" "$log"

echo "== Everything as the README says: $(($(date +%s) - started)) s in all, $total_warnings warning lines"

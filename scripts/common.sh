# Shared set-up for scripts/run and scripts/test: package check and build;
# and what scripts/test and scripts/with-services find a run left behind.
# Sourced, not run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

package_installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# Prints the packages of the given roles that are not installed.
missing_packages() {
    local roles="$*" pkg role flag
    while read -r pkg role flag; do
        [[ -z "$pkg" || "$pkg" == \#* ]] && continue
        [[ " $roles " == *" $role "* ]] || continue
        package_installed "$pkg" || echo "$pkg"
    done < "$ROOT/scripts/packages"
}

# How the script that sources this was started (source passes it the
# script's own arguments), for what ensure_packages asks of the user.
INVOKED_AS="scripts/$(basename "$0")"
[[ $# -eq 0 ]] || INVOKED_AS+=$(printf ' %q' "$@")

# Installs what the given roles need and is missing: with apt-get as root,
# else through sudo. Where sudo is missing, refuses (not in the sudoers file,
# no password) or may not ask for a password (no terminal), it prints the
# command to run as root and fails; nothing else needs root.
ensure_packages() {
    local missing
    missing=$(missing_packages "$@" | tr '\n' ' ')
    missing=${missing% }
    [[ -z "$missing" ]] && return 0
    local cmd="apt-get install -y --no-install-recommends $missing"
    if [[ $(id -u) -eq 0 ]]; then
        echo "installing: $missing"
        DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
            DEBIAN_FRONTEND=noninteractive $cmd
        return
    fi
    if command -v sudo >/dev/null 2>&1; then
        echo "installing with sudo: $missing"
        sudo apt-get update -qq && sudo DEBIAN_FRONTEND=noninteractive $cmd && return 0
        echo "${INVOKED_AS%% *}: the missing Debian packages could not be installed through sudo (above)." >&2
    else
        echo "${INVOKED_AS%% *}: Debian packages are missing, and there is no sudo here to install them." >&2
    fi
    {
        echo "Install them as root (su -, or ask an administrator):"
        echo "  apt-get update && $cmd"
        echo "then run $INVOKED_AS again: nothing else it does needs root."
    } >&2
    return 1
}

# Configures and builds into the given directory; further arguments go to cmake.
build_project() {
    local dir=$1
    shift
    cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null &&
        cmake --build "$dir" -j "$(nproc)"
}

# Prints the roles of the audio servers to install: all of them on a machine
# where no "server" package is installed, else none (see scripts/packages).
audio_roles_to_install() {
    local pkg role flag all=()
    while read -r pkg role flag; do
        [[ "$flag" == server ]] || continue
        package_installed "$pkg" && return 0
        all+=("$role")
    done < "$ROOT/scripts/packages"
    echo "${all[*]}"
}

# Sets AUDIO_SERVERS to the audio servers the tests run against (the names
# WATERFALL_AUDIO_SERVER takes), after installing what they need. Only a
# machine with no audio server gets any installed, and then all of them (see
# scripts/packages); WATERFALL_AUDIO_SERVER, when set, picks one.
ensure_audio_servers() {
    local pkg role flag all=() present=() missing
    # shellcheck disable=SC2046 # one role a word
    ensure_packages $(audio_roles_to_install) || return 1
    AUDIO_SERVERS=()
    while read -r pkg role flag; do
        [[ "$flag" == server ]] || continue
        all+=("$role")
        if package_installed "$pkg"; then present+=("$role"); fi
    done < "$ROOT/scripts/packages"
    for role in "${present[@]}"; do
        missing=$(missing_packages "$role" | tr '\n' ' ')
        if [[ -n "$missing" ]]; then
            echo "audio: $role is this machine's own, but its private test server also needs" \
                "${missing% } (not installed here beside the desktop's own audio)" >&2
        else
            AUDIO_SERVERS+=("$role")
        fi
    done
    if [[ -n "${WATERFALL_AUDIO_SERVER:-}" ]]; then
        if [[ " ${AUDIO_SERVERS[*]} " != *" $WATERFALL_AUDIO_SERVER "* ]]; then
            echo "audio: WATERFALL_AUDIO_SERVER=$WATERFALL_AUDIO_SERVER, but the servers here" \
                "are: ${AUDIO_SERVERS[*]:-none}" >&2
            return 1
        fi
        AUDIO_SERVERS=("$WATERFALL_AUDIO_SERVER")
    elif [[ ${#AUDIO_SERVERS[@]} -lt ${#all[@]} && ${#AUDIO_SERVERS[@]} -gt 0 ]]; then
        echo "audio: tests against this machine's own ${AUDIO_SERVERS[*]} only; nothing of" \
            "another audio server is installed beside it"
    fi
    [[ ${#AUDIO_SERVERS[@]} -gt 0 ]] || { echo "audio: no audio server to test against" >&2 && return 1; }
}

# Installs what scripts/test runs, in one go: for `fast` the build and the
# tests that need no server; for `all` everything, the audio servers too
# where the machine has none (then sets AUDIO_SERVERS, ensure_audio_servers).
ensure_test_packages() { # <fast | all>
    if [[ $1 == fast ]]; then
        ensure_packages build test
    else
        # shellcheck disable=SC2046 # one role a word
        ensure_packages build package test suite $(audio_roles_to_install) && ensure_audio_servers
    fi
}

# Ends every process but this shell's whose environment mentions `text` (a
# run's own folder), printing "process PID: COMMAND" for each: what a run
# left running.
end_processes_mentioning() { # <text>
    local pid
    for pid in $(ls /proc | grep -E '^[0-9]+$'); do
        [[ $pid == "$$" ]] && continue
        grep -qzF "$1" "/proc/$pid/environ" 2>/dev/null || continue
        echo "process $pid: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
        kill -KILL "$pid" 2>/dev/null
    done
}

# Prints "file PATH" for each entry in `folder`: what a run left there.
files_in() { # <folder>
    find "$1" -mindepth 1 -maxdepth 1 -printf 'file %p\n' 2>/dev/null
}

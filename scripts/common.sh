# Shared set-up for scripts/run and scripts/test: package check and build.
# Sourced, not run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Prints the packages of the given roles that are not installed.
missing_packages() {
    local roles="$*" pkg role
    while read -r pkg role; do
        [[ -z "$pkg" || "$pkg" == \#* ]] && continue
        [[ " $roles " == *" $role "* ]] || continue
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            echo "$pkg"
        fi
    done < "$ROOT/scripts/packages"
}

# Installs what is missing: with apt-get as root, through sudo where there is
# one, otherwise prints the command to run and fails.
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
    elif command -v sudo >/dev/null 2>&1; then
        echo "installing with sudo: $missing"
        sudo apt-get update -qq && sudo DEBIAN_FRONTEND=noninteractive $cmd
    else
        echo "missing Debian packages; install them with:" >&2
        echo "  apt-get update && $cmd" >&2
        return 1
    fi
}

# Configures and builds into the given directory; further arguments go to cmake.
build_project() {
    local dir=$1
    shift
    cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null &&
        cmake --build "$dir" -j "$(nproc)"
}

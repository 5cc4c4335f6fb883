# Shared steps of the project's scripts. Each step is one function; scripts/run and scripts/test
# list the steps they take. Source this file; do not run it.
set -euo pipefail

KV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
KV_BUILD="${KESTROVA_BUILD_DIR:-$KV_ROOT/build}"
KV_JOBS="${KESTROVA_JOBS:-$(nproc)}"

kv_log() { printf '[kestrova] %s\n' "$*" >&2; }

kv_as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else
    kv_log "need root to run: $*"; return 1; fi
}

# Installs every Debian package listed in scripts/packages/*.txt (one name a line, # comments)
# that is not installed yet; runs apt-get update once, only when something is missing.
kv_setup() {
  local wanted missing=()
  wanted=$(cat "$KV_ROOT"/scripts/packages/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
  for p in $wanted; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    kv_log "installing: ${missing[*]}"
    kv_as_root apt-get update -q
    DEBIAN_FRONTEND=noninteractive kv_as_root apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
  local hook
  for hook in "$KV_ROOT"/scripts/setup.d/*.sh; do
    [ -e "$hook" ] || continue
    # shellcheck disable=SC1090
    . "$hook"
  done
}

# Configures (once) and builds everything into $KV_BUILD.
kv_build() {
  if [ ! -f "$KV_BUILD/build.ninja" ]; then
    cmake -S "$KV_ROOT" -B "$KV_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${KESTROVA_CMAKE_ARGS:-}
  fi
  cmake --build "$KV_BUILD" -j "$KV_JOBS"
}

# Runs every test suite with ctest on the offscreen platform.
kv_ctest() {
  QT_QPA_PLATFORM=offscreen ctest --test-dir "$KV_BUILD" --output-on-failure -j "$KV_JOBS" "$@"
}

# Registers the program with the desktop as the handler of "kestrova:" addresses, so that the
# browser sign-in's redirect ("kestrova://login-callback?code=…") reaches it: a desktop entry with
# the MIME type x-scheme-handler/kestrova pointing at the built program, made the default handler.
# Idempotent and quiet; does nothing where there is no freedesktop data folder to write to.
kv_register_url_scheme() {
  local apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
  local entry="$apps/kestrova-url-handler.desktop"
  local content
  content="[Desktop Entry]
Type=Application
Name=Kestrova
Comment=Opens Kestrova sign-in links
Exec=\"$KV_BUILD/app/kestrova\" %u
Terminal=false
NoDisplay=true
MimeType=x-scheme-handler/kestrova;
Categories=Office;"
  if [ -f "$entry" ] && [ "$(cat "$entry")" = "$content" ]; then return 0; fi
  mkdir -p "$apps" 2>/dev/null || return 0
  printf '%s\n' "$content" >"$entry" || return 0
  if command -v update-desktop-database >/dev/null; then update-desktop-database -q "$apps" || true; fi
  if command -v xdg-mime >/dev/null; then
    xdg-mime default kestrova-url-handler.desktop x-scheme-handler/kestrova >/dev/null 2>&1 || true
  else
    # What xdg-mime would write: the default handler in the user's mimeapps.list.
    local list="${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list"
    mkdir -p "$(dirname "$list")" 2>/dev/null || return 0
    grep -q '^x-scheme-handler/kestrova=' "$list" 2>/dev/null && return 0
    if ! grep -q '^\[Default Applications\]' "$list" 2>/dev/null; then
      printf '[Default Applications]\n' >>"$list"
    fi
    sed -i '/^\[Default Applications\]/a x-scheme-handler/kestrova=kestrova-url-handler.desktop' "$list" || true
  fi
}

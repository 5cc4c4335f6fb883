# Shared steps of the project's scripts. Each step is one function; scripts/run and scripts/test
# list the steps they take. Source this file; do not run it.
set -euo pipefail

KV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
KV_BUILD="${KESTROVA_BUILD_DIR:-$KV_ROOT/build}"
KV_JOBS="${KESTROVA_JOBS:-$(nproc)}"

# The compiler cache is shared by every clone on the machine: paths under the checkout's root are
# hashed relative to it and the build folder is left out of the hash (the build's debug
# information is relative to the root too, see CMakeLists.txt), so a clone in another folder, such
# as CI's, builds from what an earlier clone compiled. The precompiled headers need the two
# "pch"/"time" sloppinesses; the file-time ones let a freshly checked-out header still hit.
export CCACHE_BASEDIR="$KV_ROOT"
export CCACHE_NOHASHDIR=true
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
# Two configurations of the whole tree fit (objects with their debug information, the precompiled
# headers): the default 5 GB would push the first out while the second is built.
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"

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
    # Precompiled headers pay off only where few compilers run at once (see CMakeLists.txt): on a
    # machine of four cores or fewer. The choice goes by the machine, not by KESTROVA_JOBS, so
    # that every build on one machine shares the compiler cache's objects; it is made when the
    # build folder is first configured.
    local pch=OFF
    [ "$(nproc)" -le 4 ] && pch=ON
    cmake -S "$KV_ROOT" -B "$KV_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKESTROVA_PCH="$pch" ${KESTROVA_CMAKE_ARGS:-}
  fi
  if ! cmake --build "$KV_BUILD" -j "$KV_JOBS"; then
    # In a build folder from before a pull, Qt's moc step can miss sources it has not seen yet
    # (a missing "<name>.moc" or an undefined vtable): make it look at every source again and
    # build once more; a real compile error fails again.
    echo "[kestrova] build failed; running the moc step over every source and trying once more" >&2
    find "$KV_BUILD" -path '*_autogen/timestamp' -delete
    cmake --build "$KV_BUILD" -j "$KV_JOBS"
  fi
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
  local content exec="\"$KV_BUILD/app/kestrova\""
  # The program started for the address must find the running one, which it looks for under the
  # same home folder.
  if [ -n "${KESTROVA_HOME:-}" ]; then exec="env KESTROVA_HOME=\"$KESTROVA_HOME\" $exec"; fi
  content="[Desktop Entry]
Type=Application
Name=Kestrova
Comment=Opens Kestrova sign-in links
Exec=$exec %u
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

# ---- The local stand-in backend -------------------------------------------------------------
# State of one checkout lives under $KV_BUILD/localbase-state: the PostgreSQL data folder
# (pgdata, owned by the postgres user when run as root), its socket folder (run; a short folder
# under the temporary directory when the checkout's path would make the socket path too long;
# both elsewhere when the postgres user cannot reach the checkout, see kv_lb_pgroot),
# the file "pghost" naming the socket folder, the server's configuration with its secrets
# (localbase.conf), and the server's pid, port and log files.
KV_LB_STATE="$KV_BUILD/localbase-state"
KV_PG_BIN="${KESTROVA_PG_BIN:-/usr/lib/postgresql/15/bin}"
KV_LB_DB=kestrova

# True when the postgres user can reach folder $1 (or, while it does not exist yet, its nearest
# existing parent): it needs to enter every folder on the way.
kv_pg_can_reach() {
  local d="$1"
  while [ ! -e "$d" ] && [ "$d" != / ]; do d="$(dirname "$d")"; done
  runuser -u postgres -- test -x "$d" 2>/dev/null
}

# Where the cluster's data and socket folders live. Run as root, the cluster belongs to the
# postgres user; when the checkout sits under a folder that user cannot enter (such as /root,
# mode 0700), they go to a folder of their own outside the checkout, named after the build folder
# (KESTROVA_PG_ROOT, default /var/lib/kestrova-localbase, holds one such folder per build).
kv_lb_pgroot() {
  if [ "$(id -u)" = 0 ] && ! kv_pg_can_reach "$KV_LB_STATE"; then
    printf '%s/%s-%s\n' "${KESTROVA_PG_ROOT:-/var/lib/kestrova-localbase}" "$(basename "$KV_BUILD")" \
      "$(printf '%s' "$KV_BUILD" | md5sum | cut -c1-12)"
  else
    printf '%s\n' "$KV_LB_STATE"
  fi
}

kv_lb_sockdir() {
  local dir
  dir="$(kv_lb_pgroot)/run"
  # A Unix socket path holds at most 107 bytes: ".s.PGSQL.5432" must fit after the folder.
  if [ $(( ${#dir} + 15 )) -gt 100 ]; then
    dir="$(dirname "$(mktemp -u)")/kestrova-pg-$(printf '%s' "$KV_BUILD" | md5sum | cut -c1-12)"
  fi
  printf '%s\n' "$dir"
}

# Runs a command as the owner of the cluster (PostgreSQL refuses to run as root).
kv_as_pg() {
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

kv_pg_running() { "$KV_PG_BIN/pg_isready" -q -h "$(kv_lb_sockdir)" -U postgres >/dev/null 2>&1; }

kv_psql() { psql -X -q -v ON_ERROR_STOP=1 -h "$(kv_lb_sockdir)" -U postgres "$@"; }

# Creates (first time) and starts the private cluster; socket only, no TCP port.
kv_pg_start() {
  local data sock
  data="$(kv_lb_pgroot)/pgdata"
  sock="$(kv_lb_sockdir)"
  mkdir -p "$KV_LB_STATE"
  # The cluster trusts whoever reaches its socket: the socket folder and the socket are the
  # owner's alone (root, who runs the servers and the tests when the scripts run as root, passes).
  if [ "$(id -u)" = 0 ]; then
    if [ "$(kv_lb_pgroot)" != "$KV_LB_STATE" ] && [ ! -d "$data" ]; then
      kv_log "the postgres user cannot enter $KV_LB_STATE; keeping the cluster in $(kv_lb_pgroot)"
    fi
    install -d -m 755 "$(dirname "$data")"
    install -d -o postgres -g postgres -m 700 "$data"
    if ! runuser -u postgres -- test -w "$data"; then
      kv_log "the postgres user cannot write $data: give it a way in (chmod o+x on each folder above) or set KESTROVA_PG_ROOT to a folder it can reach"
      return 1
    fi
    install -d -o postgres -g postgres -m 700 "$sock"
  else
    install -d -m 700 "$data"
    install -d -m 700 "$sock"
  fi
  chmod 700 "$sock"
  printf '%s\n' "$sock" >"$KV_LB_STATE/pghost"
  if kv_pg_running; then return 0; fi
  if [ ! -f "$data/PG_VERSION" ]; then
    kv_log "creating the local PostgreSQL cluster"
    kv_as_pg "$KV_PG_BIN/initdb" -D "$data" -A trust -U postgres -E UTF8 --locale=C.UTF-8 >/dev/null
  fi
  kv_as_pg "$KV_PG_BIN/pg_ctl" -D "$data" -l "$data/postgres.log" -w -s \
    -o "-k $sock -c unix_socket_permissions=0700 -c listen_addresses='' -c synchronous_commit=off -c max_connections=200 -c jit=off" start
}

kv_pg_stop() {
  local data
  data="$(kv_lb_pgroot)/pgdata"
  if [ -f "$data/postmaster.pid" ]; then
    kv_as_pg "$KV_PG_BIN/pg_ctl" -D "$data" -w -s -m fast stop || true
  fi
}

kv_lb_server_pid() {
  local pidfile="$KV_LB_STATE/server.pid" pid
  [ -f "$pidfile" ] || return 1
  pid="$(cat "$pidfile")"
  kill -0 "$pid" 2>/dev/null || return 1
  printf '%s\n' "$pid"
}

kv_lb_conf() { "$KV_BUILD/localbase/kestrova-localbase" "$@"; }

# Starts the server (the database is migrated by the server at its start).
kv_lb_server_start() {
  local port=0 i
  kv_lb_server_pid >/dev/null && return 0
  if ! kv_psql -d postgres -tAc "select 1 from pg_database where datname = '$KV_LB_DB'" | grep -q 1; then
    kv_psql -d postgres -c "create database $KV_LB_DB"
  fi
  [ -f "$KV_LB_STATE/server.port" ] && port="$(cat "$KV_LB_STATE/server.port")"
  rm -f "$KV_LB_STATE/server.port.new"
  for attempt in 1 2; do
    nohup "$KV_BUILD/localbase/kestrova-localbase" --config "$KV_LB_STATE/localbase.conf" \
      --pghost "$(kv_lb_sockdir)" --dbname "$KV_LB_DB" --port "$port" \
      --port-file "$KV_LB_STATE/server.port.new" >>"$KV_LB_STATE/server.log" 2>&1 &
    echo $! >"$KV_LB_STATE/server.pid"
    for i in $(seq 1 100); do
      [ -s "$KV_LB_STATE/server.port.new" ] && break
      kill -0 "$(cat "$KV_LB_STATE/server.pid")" 2>/dev/null || break
      sleep 0.1
    done
    if [ -s "$KV_LB_STATE/server.port.new" ]; then
      mv "$KV_LB_STATE/server.port.new" "$KV_LB_STATE/server.port"
      return 0
    fi
    # The previous port may be taken now: let the server choose one.
    port=0
  done
  kv_log "the local backend server did not start; see $KV_LB_STATE/server.log"
  return 1
}

kv_lb_server_stop() {
  local pid i
  pid="$(kv_lb_server_pid)" || return 0
  kill "$pid"
  for i in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  rm -f "$KV_LB_STATE/server.pid"
}

kv_lb_url() { printf 'http://127.0.0.1:%s\n' "$(cat "$KV_LB_STATE/server.port")"; }

# Seeds the demo user, team, project and locations, and writes the backend's address and key and
# the addresses of the outside stand-ins into the program configuration of the demo home ($1).
kv_lb_seed_demo() {
  local home="$1" email password conf="$KV_LB_STATE/localbase.conf" old
  email="$(kv_lb_conf ini-get "$conf" demo/email 2>/dev/null || true)"
  [ -n "$email" ] || email="demo@kestrova.local"
  password="$(kv_lb_conf ini-get "$conf" demo/password 2>/dev/null || true)"
  [ -n "$password" ] || password="$(head -c 12 /dev/urandom | base64 | tr -d '/+=' | cut -c1-14)"
  kv_lb_conf ini-set "$conf" demo/email "$email"
  kv_lb_conf ini-set "$conf" demo/password "$password"
  chmod 600 "$conf"
  kv_psql -d "$KV_LB_DB" -v email="$email" -v password="$password" \
    -v photo_base="$(kv_lb_url)/storage/v1/object/public/public/demo/" \
    -f "$KV_ROOT/localbase/demo/seed.sql" >/dev/null
  # The demo locations' cover photos, in the public bucket under "demo/".
  local photo
  for photo in "$KV_ROOT"/localbase/demo/photos/*; do
    kv_lb_conf --config "$conf" --pghost "$(kv_lb_sockdir)" --dbname "$KV_LB_DB" \
      put-object public "demo/$(basename "$photo")" "$photo"
  done
  # The demo project's documents: the ten standard folders with a few files, in "team-files"
  # under the demo team's and project's folder (the file names in localbase/demo/docs are the
  # stored keys).
  local doc docs="$KV_ROOT/localbase/demo/docs"
  while IFS= read -r -d '' doc; do
    kv_lb_conf --config "$conf" --pghost "$(kv_lb_sockdir)" --dbname "$KV_LB_DB" \
      put-object team-files \
      "00000000-0000-4000-8000-00000000d001/00000000-0000-4000-8000-00000000d101/${doc#"$docs/"}" \
      "$doc"
  done < <(find "$docs" -type f -print0)
  mkdir -p "$home/config"
  kv_lb_conf ini-set "$home/config/kestrova.conf" backend/url "$(kv_lb_url)"
  kv_lb_conf ini-set "$home/config/kestrova.conf" backend/anon_key "$(kv_lb_conf ini-get "$conf" keys/anon)"
  kv_lb_point_outside "$home/config/kestrova.conf"
  printf 'Demo user: %s\nPassword:  %s\n' "$email" "$password"
}

# Points the map tiles, geocoding, routing, address search and forecast of a program
# configuration ($1) at the stand-ins of the local server; a Mapbox token is written only when none is configured, since
# the stand-in accepts any.
kv_lb_point_outside() {
  local file="$1" url
  url="$(kv_lb_url)"
  kv_lb_conf ini-set "$file" mapbox/api_base "$url/outside/mapbox"
  kv_lb_conf ini-set "$file" google/places_base "$url/outside/google"
  kv_lb_conf ini-set "$file" photon/base "$url/outside/photon"
  kv_lb_conf ini-set "$file" nominatim/base "$url/outside/nominatim"
  kv_lb_conf ini-set "$file" openmeteo/base "$url/outside/openmeteo"
  kv_lb_conf ini-set "$file" frankfurter/base "$url/outside/frankfurter"
  # The public share pages (budget links) are served by the stand-in too.
  kv_lb_conf ini-set "$file" web/public_address "$url"
  [ -n "$(kv_lb_conf ini-get "$file" mapbox/token 2>/dev/null || true)" ] ||
    kv_lb_conf ini-set "$file" mapbox/token "pk.localbase"
}

# The local mail stand-in (localbase/outside/mail_stand_in.sh): a private Dovecot with a test CA,
# its configuration, mail folders and one passwd-file a user under $KV_LB_STATE/mail. Fixed unprivileged
# ports; the program reaches them through "mail/port_map" while accounts keep 993/465/587.
KV_MAIL_DIR="$KV_LB_STATE/mail"
KV_MAIL_IMAPS="${KESTROVA_MAIL_IMAPS_PORT:-10993}"
KV_MAIL_SUBMISSION="${KESTROVA_MAIL_SUBMISSION_PORT:-10587}"
KV_MAIL_SUBMISSIONS="${KESTROVA_MAIL_SUBMISSIONS_PORT:-10465}"
KV_MAIL_SINK="${KESTROVA_MAIL_SINK_PORT:-10025}"
kv_mail() { bash "$KV_ROOT/localbase/outside/mail_stand_in.sh" "$@"; }

kv_mail_start() {
  command -v dovecot >/dev/null || { kv_log "dovecot is not installed: no mail stand-in"; return 0; }
  kv_mail start "$KV_MAIL_DIR" "$KV_MAIL_IMAPS" "$KV_MAIL_SUBMISSION" "$KV_MAIL_SUBMISSIONS" "$KV_MAIL_SINK"
  # XOAUTH2 logins (Google sign-in) are vouched for by the local server's Google stand-in.
  kv_mail oauth "$KV_MAIL_DIR" "$(kv_lb_url)/outside/googleauth/tokeninfo?access_token="
}

kv_mail_stop() {
  [ -d "$KV_MAIL_DIR" ] && kv_mail stop "$KV_MAIL_DIR" || true
}

# The rest of the demo mailbox ($1 the address, $2 the password), once: conversations in the inbox
# (joined by References and by subject alone) up to 80 messages, an HTML newsletter with a remote
# image, inline images and an attachment, a few messages in Sent, Drafts, Archive, Junk, Trash and
# a "Work" folder (localbase/demo/mailbox), and a second user, "masodik@<domain>" with the same
# password, with a small inbox of its own.
kv_mail_seed_demo_mailbox() {
  local email="$1" password="$2" src="$KV_ROOT/localbase/demo/mailbox" tmp i j n box f second
  [ -d "$src" ] || return 0
  [ -e "$KV_MAIL_DIR/mail/$email/.demo-mailbox" ] && return 0
  tmp="$(mktemp -d)"
  local when=(); for i in 1 2 3 4; do when[$i]="$(LC_ALL=C date -R -d "-$((i - 1)) days -$i hours")"; done
  fill() { sed -e "s|@TO@|$email|" -e "s|@DATE1@|${when[1]}|" -e "s|@DATE2@|${when[2]}|" \
               -e "s|@DATE3@|${when[3]}|" -e "s|@DATE4@|${when[4]}|" "$1" > "$2"; }
  local people=("Kovács Anna <anna@helyszin.example>" "Nagy Péter <peter@produkcio.example>"
                "Szabó Éva <eva@onkormanyzat.example>" "Tóth Gábor <gabor@biztonsag.example>")
  # Three conversations of five joined by References, four of four joined by their subject.
  n=0
  local threads=("Daruállítás a Szabadság téren" "Áramellátás: aggregátor vagy hálózat" "Statiszták étkeztetése")
  for i in 0 1 2; do
    local refs=""
    for j in 1 2 3 4 5; do
      n=$((n + 1)); local id="ref$i-$j@kestrova.local" subj="${threads[$i]}"
      [ "$j" -gt 1 ] && subj="Re: $subj"
      { printf 'From: %s\r\nTo: %s\r\nSubject: %s\r\nDate: %s\r\nMessage-ID: <%s>\r\n' \
          "${people[$(((i + j) % 4))]}" "$email" "$subj" "$(LC_ALL=C date -R -d "-$((12 - i * 3)) days +$j hours")" "$id"
        [ -n "$refs" ] && printf 'In-Reply-To: %s\r\nReferences:%s\r\n' "${refs##* }" "$refs"
        printf 'MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n%s. válasz a szálban.\r\n' "$j"
      } > "$tmp/t$(printf '%03d' "$n").eml"
      refs="$refs <$id>"
    done
  done
  local topics=("Fotós bejárás péntek" "Kellékraktár nyitvatartás" "Zajvédelmi kérelem" "Lakossági tájékoztató")
  for i in 0 1 2 3; do
    for j in 1 2 3 4; do
      n=$((n + 1)); local subj="${topics[$i]}"
      [ "$j" -gt 1 ] && subj="Re: $subj"
      printf 'From: %s\r\nTo: %s\r\nSubject: %s\r\nDate: %s\r\nMessage-ID: <subj%d-%d@kestrova.local>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nRendben, %d.\r\n' \
        "${people[$(((i + j + 1) % 4))]}" "$email" "$subj" "$(LC_ALL=C date -R -d "-$((20 - i * 2)) days +$j hours")" "$i" "$j" "$j" \
        > "$tmp/t$(printf '%03d' "$n").eml"
    done
  done
  # Single messages up to 80 in the inbox with the 41 of the other demo sets and the newsletter.
  for i in $(seq 1 7); do
    n=$((n + 1))
    printf 'From: %s\r\nTo: %s\r\nSubject: Egyeztetés %d\r\nDate: %s\r\nMessage-ID: <single%d@kestrova.local>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nEgyeztetés a(z) %d. témában.\r\n' \
      "${people[$((i % 4))]}" "$email" "$i" "$(LC_ALL=C date -R -d "-$((40 + i)) days")" "$i" "$i" > "$tmp/t$(printf '%03d' "$n").eml"
  done
  for f in "$src"/INBOX/*.eml; do fill "$f" "$tmp/$(basename "$f")"; done
  kv_mail seed "$KV_MAIL_DIR" "$email" "$tmp"/*.eml
  for box in Sent Drafts Archive Junk Trash Work; do
    mkdir -p "$tmp/$box"
    for f in "$src/$box"/*.eml; do fill "$f" "$tmp/$box/$(basename "$f")"; done
    kv_mail seed-box "$KV_MAIL_DIR" "$email" "$box" "$tmp/$box"/*.eml
  done
  second="masodik@${email##*@}"
  kv_mail user "$KV_MAIL_DIR" "$second" "$password"
  for i in 1 2 3; do
    printf 'From: %s\r\nTo: %s\r\nSubject: Második fiók, %d. levél\r\nDate: %s\r\nMessage-ID: <second%d@kestrova.local>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nA második demó fiók %d. levele.\r\n' \
      "${people[$i]}" "$second" "$i" "$(LC_ALL=C date -R -d "-$i days")" "$i" "$i" > "$tmp/second$i.eml"
  done
  kv_mail seed "$KV_MAIL_DIR" "$second" "$tmp"/second*.eml
  touch "$KV_MAIL_DIR/mail/$email/.demo-mailbox"
  rm -rf "$tmp"
  printf 'Second mail user: %s (same password)\n' "$second"
}

# The demo user's mailbox (its sign-in address and password) with about 30 messages, once, and
# the mail keys of the demo home's configuration ($1 the home, $2 the address, $3 the password).
kv_mail_seed_demo() {
  local home="$1" email="$2" password="$3" conf="$1/config/kestrova.conf" tmp i
  command -v dovecot >/dev/null || return 0
  kv_mail user "$KV_MAIL_DIR" "$email" "$password"
  if [ ! -d "$KV_MAIL_DIR/mail/$email/Maildir/cur" ] && [ ! -d "$KV_MAIL_DIR/mail/$email/Maildir/new" ]; then
    tmp="$(mktemp -d)"
    local senders=("Kovács Anna <anna@helyszin.example>" "Nagy Péter <peter@produkcio.example>"
                   "Szabó Éva <eva@onkormanyzat.example>" "Tóth Gábor <gabor@biztonsag.example>")
    local subjects=("Forgatási engedély — Andrássy út" "Parkolási terv, 3. nap" "Helyszínbejárás időpontja"
                    "Biztonsági őrök beosztása" "Számla a bérleti díjról" "Áramvételi lehetőség a helyszínen")
    for i in $(seq 1 30); do
      printf 'From: %s\r\nTo: %s\r\nSubject: %s (%d)\r\nDate: %s\r\nMessage-ID: <demo-%d@kestrova.local>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nSzia!\r\n\r\nA(z) %d. üzenet a demó postafiókban.\r\n' \
        "${senders[$((i % 4))]}" "$email" "${subjects[$((i % 6))]}" "$i" \
        "$(LC_ALL=C date -R -d "-$((30 - i)) days")" "$i" "$i" > "$tmp/$(printf '%03d' "$i").eml"
    done
    kv_mail seed "$KV_MAIL_DIR" "$email" "$tmp"/*.eml
    rm -rf "$tmp"
  fi
  # A conversation of four, an HTML-only message, one with attachments and a newsletter with list
  # headers (localbase/demo/mail), once; their dates are the last four days.
  if [ ! -e "$KV_MAIL_DIR/mail/$email/.demo-reading" ] && [ -d "$KV_ROOT/localbase/demo/mail" ]; then
    tmp="$(mktemp -d)"
    for f in "$KV_ROOT"/localbase/demo/mail/*.eml; do
      sed -e "s|@TO@|$email|" \
          -e "s|@DATE1@|$(LC_ALL=C date -R -d '-1 hours')|" -e "s|@DATE2@|$(LC_ALL=C date -R -d '-1 days')|" \
          -e "s|@DATE3@|$(LC_ALL=C date -R -d '-2 days')|" -e "s|@DATE4@|$(LC_ALL=C date -R -d '-3 days')|" \
          "$f" > "$tmp/$(basename "$f")"
    done
    kv_mail seed "$KV_MAIL_DIR" "$email" "$tmp"/*.eml && touch "$KV_MAIL_DIR/mail/$email/.demo-reading"
    rm -rf "$tmp"
  fi
  # A few flagged messages in flag colours and one marked important, once.
  if [ ! -e "$KV_MAIL_DIR/mail/$email/.demo-flags" ]; then
    tmp="$(mktemp -d)"
    local flagged=("Áramfelvétel a Várkert Bazárnál|\\Flagged"
                   "Kulcsátadás a Gozsdu-udvarban|\\Flagged \$MailFlagBit0 \$MailFlagBit2"
                   "Zajmérés az éjszakai forgatáshoz|\\Flagged \$MailFlagBit2"
                   "Sürgős: a lakók aláírásai hiányoznak|\$Important")
    for i in "${!flagged[@]}"; do
      printf 'From: Kovács Anna <anna@helyszin.example>\r\nTo: %s\r\nSubject: %s\r\nDate: %s\r\nMessage-ID: <demo-flag-%d@kestrova.local>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nSzia!\r\n\r\nEzt ne felejtsük el.\r\n' \
        "$email" "${flagged[$i]%%|*}" "$(LC_ALL=C date -R -d "-$((i + 4)) days")" "$i" > "$tmp/flag$i.eml"
      kv_mail seed-flagged "$KV_MAIL_DIR" "$email" "${flagged[$i]#*|}" "$tmp/flag$i.eml"
    done
    touch "$KV_MAIL_DIR/mail/$email/.demo-flags"
    rm -rf "$tmp"
  fi
  kv_mail_seed_demo_mailbox "$email" "$password"
  kv_lb_conf ini-set "$conf" mail/port_map "993=$KV_MAIL_IMAPS,465=$KV_MAIL_SUBMISSIONS,587=$KV_MAIL_SUBMISSION"
  kv_lb_conf ini-set "$conf" mail/ca_file "$KV_MAIL_DIR/ca.pem"
  kv_lb_conf ini-set "$conf" mail/team_domain "${email##*@}"
  kv_lb_conf ini-set "$conf" mail/team_imap 127.0.0.1
  kv_lb_conf ini-set "$conf" mail/team_smtp 127.0.0.1
  # Google sign-in for mail against the stand-ins: the consent, token and userinfo endpoints and
  # the account pages of the local server, Gmail's servers on the mail stand-in. The OAuth client
  # is the stand-in's own; its secret is made here once, never shipped.
  local google="$(kv_lb_url)/outside/googleauth"
  kv_lb_conf ini-set "$conf" google/oauth_base "$google"
  kv_lb_conf ini-set "$conf" google/token_base "$google"
  kv_lb_conf ini-set "$conf" google/userinfo_base "$google"
  kv_lb_conf ini-set "$conf" google/accounts_base "$google"
  kv_lb_conf ini-set "$conf" mail/google_imap 127.0.0.1
  kv_lb_conf ini-set "$conf" mail/google_smtp 127.0.0.1
  kv_lb_conf ini-set "$conf" google/mail_client_id "000000000000-localbase.apps.googleusercontent.com"
  [ -n "$(kv_lb_conf ini-get "$conf" google/mail_client_secret 2>/dev/null || true)" ] ||
    kv_lb_conf ini-set "$conf" google/mail_client_secret "GOCSPX-$(openssl rand -hex 14)"
  # The backend function "migadu" creates team mailboxes on the mail stand-in.
  kv_lb_conf ini-set "$KV_LB_STATE/localbase.conf" mail/users_dir "$KV_MAIL_DIR/users"
  kv_lb_conf ini-set "$KV_LB_STATE/localbase.conf" mail/team_domain "${email##*@}"
}

# Starts the cluster, the server and the mail stand-in; with "demo" also seeds the demo data into
# the demo home.
kv_localbase_start() {
  local demo="${1:-}" conf="$KV_LB_STATE/localbase.conf" had_demo
  kv_pg_start
  had_demo="$(kv_lb_conf ini-get "$conf" demo/email 2>/dev/null || true)"
  kv_lb_server_start
  kv_mail_start
  if [ "$demo" = demo ]; then
    kv_lb_seed_demo "$KV_BUILD/demo-home"
    kv_mail_seed_demo "$KV_BUILD/demo-home" "$(kv_lb_conf ini-get "$conf" demo/email)" \
      "$(kv_lb_conf ini-get "$conf" demo/password)"
    # The authorize page reads the demo user at start: restart once it is configured.
    if [ -z "$had_demo" ]; then kv_lb_server_stop; kv_lb_server_start; fi
  fi
  printf 'Backend:   %s\n' "$(kv_lb_url)"
}

kv_localbase_stop() {
  kv_mail_stop
  kv_lb_server_stop
  kv_pg_stop
}

kv_localbase_status() {
  local pid
  if kv_pg_running; then echo "database: running (socket in $(kv_lb_sockdir))"; else echo "database: stopped"; fi
  if pid="$(kv_lb_server_pid)"; then echo "server:   running (pid $pid, $(kv_lb_url))"; else echo "server:   stopped"; fi
}

# For the test run: the cluster only (each test binary starts its own server on a fresh
# database). Stopped again by kv_localbase_down when this run started it.
kv_localbase_up() {
  KV_LB_STARTED_CLUSTER=0
  kv_pg_running || KV_LB_STARTED_CLUSTER=1
  kv_pg_start
  export KESTROVA_LOCALBASE_PGHOST="$(kv_lb_sockdir)"
}

kv_localbase_down() {
  if [ "${KV_LB_STARTED_CLUSTER:-0}" = 1 ]; then kv_pg_stop; fi
}

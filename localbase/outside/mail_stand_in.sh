#!/usr/bin/env bash
# The local mail stand-in: a private Dovecot on 127.0.0.1 (IMAP over TLS, submission with
# STARTTLS and with TLS from the start) with a test CA of its own, all under one state folder.
# Submitted mail is relayed to an SMTP sink (mail_sink.py) that keeps it in DIR/sink/Maildir.
#   mail_stand_in.sh start DIR IMAPS SUBMISSION SUBMISSIONS SINK   writes the configuration and starts
#   mail_stand_in.sh stop DIR
#   mail_stand_in.sh user DIR ADDRESS PASSWORD                adds or replaces a mailbox user
#   mail_stand_in.sh seed DIR ADDRESS FILE...                 drops messages into the user's inbox
#   mail_stand_in.sh seed-box DIR ADDRESS BOX FILE...         drops messages into the user's folder BOX
#                                                             (created when missing; one level, no "/")
#   mail_stand_in.sh seed-flagged DIR ADDRESS FLAGS FILE      one message, with FLAGS ("\Flagged
#                                                             $MailFlagBit0 $Important", blank-separated)
#   mail_stand_in.sh oauth DIR TOKENINFO_URL                   accepts XOAUTH2 logins whose access token
#                                                              the URL (the token appended) vouches for
#   mail_stand_in.sh no-keywords DIR ADDRESS                  the user's inbox keeps \Seen and \Deleted
#                                                              only (its SELECT reports PERMANENTFLAGS
#                                                              without \*), as a server without keywords
# The CA's certificate is DIR/ca.pem; each user and its password is in a file of its own,
# DIR/users/ADDRESS (owner only). Dovecot runs as the calling user, or as its own "dovecot" user when called as root (its
# login processes refuse root), on unprivileged ports.
set -euo pipefail

cmd="${1:-}"; dir="${2:-}"
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop|user|seed DIR ..." >&2; exit 2; }
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"

if [ "$(id -u)" = 0 ]; then run_user=dovecot; else run_user="$(id -un)"; fi
run_group="$(id -gn "$run_user")"
as_user() { if [ "$(id -u)" = 0 ]; then runuser -u "$run_user" -- "$@"; else "$@"; fi; }
own() { if [ "$(id -u)" = 0 ]; then chown -R "$run_user:$run_group" "$@"; fi; }
# Gives the folder BOX, each folder above it up to DIR/mail and its new, cur and tmp, and any
# further PATH, to Dovecot's user, each by name. Never the users' whole tree: Dovecot makes and
# removes lock files in it while it runs, and a walk over it fails on one gone before it is reached.
own_box() {
  [ "$(id -u)" = 0 ] || return 0
  local p="$1" paths=("$1/new" "$1/cur" "$1/tmp")
  while [ "${#p}" -gt "${#dir}" ]; do paths+=("$p"); p="${p%/*}"; done
  chown "$run_user:$run_group" "${paths[@]}" "${@:2}"
}
# Delivers the files named in the array `names`, written into BOX/tmp, to BOX/SUB (new or cur),
# the folders (and any further PATH) given to Dovecot's user as by own_box. The Maildir way: each
# file is given away while still in tmp, then renamed, so Dovecot never meets one half written,
# nor moves one into cur before it is given away.
deliver() {
  local box="$1" sub="$2"
  own_box "$box" "${@:3}"
  [ "${#names[@]}" -gt 0 ] || return 0
  (cd "$box/tmp" && { [ "$(id -u)" != 0 ] || chown "$run_user:$run_group" -- "${names[@]}"; } &&
    mv -- "${names[@]}" "../$sub/")
}

write_ca() {
  [ -s "$dir/server.pem" ] && return 0
  local tmp; tmp="$(mktemp -d)"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/ca.key" -out "$dir/ca.pem" -days 3650 \
    -subj "/CN=Kestrova mail stand-in CA" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout "$dir/server.key" -out "$tmp/server.csr" \
    -subj "/CN=localhost" 2>/dev/null
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > "$tmp/ext.cnf"
  openssl x509 -req -in "$tmp/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
    -out "$dir/server.pem" -days 3650 -extfile "$tmp/ext.cnf" 2>/dev/null
  rm -rf "$tmp"
  chmod 600 "$dir/ca.key" "$dir/server.key"
}

write_conf() {
  local imaps="$1" submission="$2" submissions="$3" sink="$4"
  cat > "$dir/dovecot.conf" <<EOF
first_valid_uid = 1
first_valid_gid = 1
base_dir = $dir/run
state_dir = $dir/state
instance_name = kestrova-mail-$(printf '%s' "$dir" | md5sum | cut -c1-8)
default_internal_user = $run_user
default_internal_group = $run_group
default_login_user = $run_user
protocols = imap submission
listen = 127.0.0.1
log_path = $dir/dovecot.log
ssl = required
ssl_cert = <$dir/server.pem
ssl_key = <$dir/server.key
disable_plaintext_auth = yes
auth_mechanisms = plain login xoauth2
hostname = localhost
passdb {
  driver = passwd-file
  mechanisms = plain login
  # One file a user: Dovecot looks at a passwd-file again at most once a second, so a user
  # added to one shared file right after another sign-in stayed unknown for up to a second. A
  # new user's file has never been read.
  args = scheme=PLAIN username_format=%u $dir/users/%u
}
# Google-style sign-ins: the access token of an XOAUTH2 login is shown to the token-information
# address of oauth2.conf.ext (the local backend's Google stand-in), which names its address.
passdb {
  driver = oauth2
  mechanisms = xoauth2
  args = $dir/oauth2.conf.ext
}
userdb {
  driver = static
  args = uid=$run_user gid=$run_group home=$dir/mail/%u
}
mail_location = maildir:~/Maildir
# Access rights of a mailbox from its own "dovecot-acl" file; without one the owner may do
# everything. A mailbox whose owner lacks "w" keeps no flags but \Seen and \Deleted, and its
# SELECT says so in PERMANENTFLAGS.
mail_plugins = \$mail_plugins acl
plugin {
  acl = vfile
}
service imap-login {
  chroot =
  user = $run_user
  inet_listener imap {
    port = 0
  }
  inet_listener imaps {
    port = $imaps
    ssl = yes
  }
}
service submission-login {
  chroot =
  user = $run_user
  inet_listener submission {
    port = $submission
  }
  inet_listener submissions {
    port = $submissions
    ssl = yes
  }
}
submission_relay_host = 127.0.0.1
submission_relay_port = $sink
service anvil {
  chroot =
}
service auth {
  user = $run_user
}
service auth-worker {
  user = $run_user
}
service stats {
  user = $run_user
}
namespace inbox {
  inbox = yes
  separator = /
  mailbox Sent {
    special_use = \\Sent
    auto = subscribe
  }
  mailbox Drafts {
    special_use = \\Drafts
    auto = subscribe
  }
  mailbox Trash {
    special_use = \\Trash
    auto = subscribe
  }
  mailbox Junk {
    special_use = \\Junk
    auto = subscribe
  }
  mailbox Archive {
    special_use = \\Archive
    auto = subscribe
  }
  mailbox Spam {
    auto = subscribe
  }
}
EOF
}

# The oauth2 passdb's settings; until a token address is given, one where nothing listens.
write_oauth() {
  local url="${1:-http://127.0.0.1:9/tokeninfo?access_token=}"
  printf 'tokeninfo_url = %s\nusername_attribute = email\n' "$url" > "$dir/oauth2.conf.ext.new"
  mv "$dir/oauth2.conf.ext.new" "$dir/oauth2.conf.ext"
  own "$dir/oauth2.conf.ext"
}

running() { [ -s "$dir/run/master.pid" ] && kill -0 "$(cat "$dir/run/master.pid")" 2>/dev/null; }
sink_running() { [ -s "$dir/run/sink.pid" ] && kill -0 "$(cat "$dir/run/sink.pid")" 2>/dev/null; }

# The sink: Debian's Python with its aiosmtpd (not whatever python3 comes first on the path).
start_sink() {
  sink_running && return 0
  mkdir -p "$dir/sink/Maildir"
  setsid /usr/bin/python3 "$(dirname "$0")/mail_sink.py" "$1" "$dir/sink/Maildir" "$dir/run/sink.pid" \
    >>"$dir/sink.log" 2>&1 < /dev/null &
  local started=$!
  # Started once the sink wrote its pid (after it listens): a port that answers may be another
  # program's, taken since it was probed free.
  for _ in $(seq 1 100); do
    sink_running && (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    kill -0 "$started" 2>/dev/null || break
    sleep 0.1
  done
  echo "the mail sink did not start: $(tail -n 3 "$dir/sink.log" 2>/dev/null)" >&2; exit 1
}

case "$cmd" in
  start)
    [ $# -ge 6 ] || { echo "usage: $0 start DIR IMAPS SUBMISSION SUBMISSIONS SINK" >&2; exit 2; }
    mkdir -p "$dir/run" "$dir/state" "$dir/mail"
    start_sink "$6"
    running && exit 0
    install -d -m 700 "$dir/users"
    write_ca
    write_conf "$3" "$4" "$5" "$6"
    [ -s "$dir/oauth2.conf.ext" ] || write_oauth
    own "$dir"
    as_user dovecot -c "$dir/dovecot.conf"
    for _ in $(seq 1 100); do
      (exec 3<>"/dev/tcp/127.0.0.1/$3") 2>/dev/null && exit 0
      sleep 0.1
    done
    echo "the mail stand-in did not start; see $dir/dovecot.log" >&2; exit 1
    ;;
  stop)
    if sink_running; then
      pid="$(cat "$dir/run/sink.pid")"; kill "$pid"
      for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    fi
    if running; then
      pid="$(cat "$dir/run/master.pid")"; kill "$pid"
      for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    fi
    ;;
  user)
    [ $# -eq 4 ] || { echo "usage: $0 user DIR ADDRESS PASSWORD" >&2; exit 2; }
    case "$3$4" in *:*|*$'\n'*) echo "address and password may not hold ':' or line breaks" >&2; exit 2;; esac
    case "$3" in ''|.*|*/*) echo "an address may not be empty, start with '.' or hold '/'" >&2; exit 2;; esac
    install -d -m 700 "$dir/users"
    (umask 077; printf '%s:{PLAIN}%s::::::\n' "$3" "$4" > "$dir/users/$3.new")
    mv "$dir/users/$3.new" "$dir/users/$3"; own "$dir/users"
    ;;
  oauth)
    [ $# -eq 3 ] || { echo "usage: $0 oauth DIR TOKENINFO_URL" >&2; exit 2; }
    case "$3" in http://*|https://*) ;; *) echo "the token address must be http(s)" >&2; exit 2;; esac
    case "$3" in *$'\n'*) echo "the token address may not hold line breaks" >&2; exit 2;; esac
    write_oauth "$3"
    if running; then
      # The authentication processes read the file when they start: a reload starts new ones.
      # It is done once the master has logged the reload.
      before="$(grep -c 'SIGHUP received' "$dir/dovecot.log" 2>/dev/null || true)"
      kill -HUP "$(cat "$dir/run/master.pid")"
      for _ in $(seq 1 100); do
        [ "$(grep -c 'SIGHUP received' "$dir/dovecot.log" 2>/dev/null || true)" -gt "${before:-0}" ] && exit 0
        sleep 0.05
      done
      echo "the mail stand-in did not reload" >&2; exit 1
    fi
    ;;
  no-keywords)
    [ $# -eq 3 ] || { echo "usage: $0 no-keywords DIR ADDRESS" >&2; exit 2; }
    case "$3" in ''|.*|*/*) echo "an address may not be empty, start with '.' or hold '/'" >&2; exit 2;; esac
    box="$dir/mail/$3/Maildir"
    mkdir -p "$box/new" "$box/cur" "$box/tmp"
    # Every right but "w": lookup, read, seen, deleted, insert, post, expunge, create, delete, admin.
    printf 'owner lrstipekxa\n' > "$box/dovecot-acl"
    own_box "$box" "$box/dovecot-acl"
    ;;
  seed)
    [ $# -ge 4 ] || { echo "usage: $0 seed DIR ADDRESS FILE..." >&2; exit 2; }
    box="$dir/mail/$3/Maildir"; shift 3
    mkdir -p "$box/new" "$box/cur" "$box/tmp"
    # The seed's own time to the nanosecond leads every name: two seeds within one second, whose
    # files are named alike, would otherwise give the same names, and the second would overwrite
    # the first seed's messages (or be taken by Dovecot for messages it already has).
    n=0 now="$(date +%s.M%N)" names=()
    for f in "$@"; do
      n=$((n + 1))
      # Dovecot numbers new messages in the order of their names: the count is zero-padded. Only
      # builtins in the loop: a fork per message made a seed of hundreds slow on a busy machine.
      printf -v name '%sseed%06d.%s.localhost' "$now" "$n" "${f##*/}"
      cp "$f" "$box/tmp/$name"
      names+=("$name")
    done
    deliver "$box" new
    ;;
  seed-box)
    [ $# -ge 5 ] || { echo "usage: $0 seed-box DIR ADDRESS BOX FILE..." >&2; exit 2; }
    case "$4" in ''|.*|*/*|*..*) echo "a folder name may not be empty, start with '.' or hold '/'" >&2; exit 2;; esac
    # Maildir++: a folder is the directory ".<name>" beside the inbox's cur, new and tmp.
    box="$dir/mail/$3/Maildir/.$4"; shift 4
    mkdir -p "$box/new" "$box/cur" "$box/tmp"
    touch "$box/maildirfolder"
    own_box "$box" "$box/maildirfolder"
    n=0 now="$(date +%s.M%N)" names=()
    for f in "$@"; do
      n=$((n + 1))
      printf -v name '%sseed%06d.%s.localhost' "$now" "$n" "${f##*/}"
      cp "$f" "$box/tmp/$name"
      names+=("$name")
    done
    deliver "$box" new
    ;;
  seed-flagged)
    # Maildir keeps \Flagged and \Seen as the letters F and S of the file name, keywords as
    # letters a..z listed in dovecot-keywords ("<index> <keyword>").
    [ $# -eq 5 ] || { echo "usage: $0 seed-flagged DIR ADDRESS FLAGS FILE" >&2; exit 2; }
    box="$dir/mail/$3/Maildir"; flags="$4"; f="$5"
    mkdir -p "$box/new" "$box/cur" "$box/tmp"
    kw="$box/dovecot-keywords"; touch "$kw"
    letters=""; system=""
    for flag in $flags; do
      case "$flag" in
        '\Flagged') system="${system}F" ;;
        '\Seen') system="${system}S" ;;
        \$*)
          idx="$(awk -v k="$flag" '$2 == k { print $1 }' "$kw")"
          if [ -z "$idx" ]; then
            idx="$(awk 'BEGIN { n = -1 } { if ($1 > n) n = $1 } END { print n + 1 }' "$kw")"
            printf '%s %s\n' "$idx" "$flag" >> "$kw"
          fi
          letters="$letters$(printf "\\$(printf '%03o' $((97 + idx)))")" ;;
      esac
    done
    all="$(printf '%s%s' "$system" "$letters" | fold -w1 | LC_ALL=C sort | tr -d '\n')"
    names=("$(date +%s).flag$RANDOM.$(basename "$f").localhost:2,$all")
    cp "$f" "$box/tmp/${names[0]}"
    deliver "$box" cur "$kw"
    ;;
  *) echo "usage: $0 start|stop|user|oauth|no-keywords|seed|seed-box|seed-flagged DIR ..." >&2; exit 2 ;;
esac

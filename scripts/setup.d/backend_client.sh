# Sourced by kv_setup. Installs the hosted backend's official JavaScript client (the npm package
# "@supabase/supabase-js", with "ws" as its socket under Node.js releases without a built-in
# WebSocket) into $KV_BUILD/tools/backend-client, a folder of its own beside the workbook reader's
# (an npm install into one folder removes what another install put there). The stand-in's test of
# the official client runs it from there, and skips with a message when it is missing. Does nothing
# when it is already present; a registry that cannot be reached only leaves it missing.
kv_backend_client() {
  local dir="$KV_BUILD/tools/backend-client"
  [ -f "$dir/node_modules/@supabase/supabase-js/package.json" ] &&
    [ -f "$dir/node_modules/ws/package.json" ] && return 0
  if ! command -v npm >/dev/null; then
    kv_log "installing: npm"
    DEBIAN_FRONTEND=noninteractive kv_as_root apt-get install -y -q --no-install-recommends npm
  fi
  kv_log "installing the npm packages @supabase/supabase-js and ws into $dir"
  mkdir -p "$dir"
  npm install --prefix "$dir" --no-audit --no-fund --no-save --loglevel=error \
    @supabase/supabase-js@2.120.0 ws@8.18.3 >/dev/null ||
    kv_log "could not install the official backend client (registry unreachable?); its test skips"
}
kv_backend_client

# Sourced by kv_setup. Installs the independent workbook tools the workbook writer's tests use:
# the npm packages "xlsx" (the reader) and "hyperformula" (a formula engine that recalculates a
# read workbook) into $KV_BUILD/tools/node (found there by the tests). Does nothing when both are
# already present, so it works offline after the first run.
kv_xlsx_reader() {
  local dir="$KV_BUILD/tools/node"
  [ -f "$dir/node_modules/xlsx/package.json" ] && [ -f "$dir/node_modules/hyperformula/package.json" ] && return 0
  if ! command -v npm >/dev/null; then
    kv_log "installing: npm"
    DEBIAN_FRONTEND=noninteractive kv_as_root apt-get install -y -q --no-install-recommends npm
  fi
  kv_log "installing the npm packages xlsx and hyperformula into $dir"
  mkdir -p "$dir"
  npm install --prefix "$dir" --no-audit --no-fund --no-save --loglevel=error xlsx@0.18.5 hyperformula@3.5.0 >/dev/null
}
kv_xlsx_reader

# Sourced by kv_setup. Installs Debian's LibreOffice Calc without its desktop parts
# (libreoffice-calc-nogui): the workbook export tests have it open the written workbooks headless,
# recalculate every formula and save them again, and compare the recalculated values with the
# cached ones (tests/support/office_recalc.h). Does nothing when soffice is already there.
kv_libreoffice() {
  command -v soffice >/dev/null && return 0
  kv_log "installing: libreoffice-calc-nogui"
  kv_as_root apt-get update -q
  DEBIAN_FRONTEND=noninteractive kv_as_root apt-get install -y -q --no-install-recommends \
    -o DPkg::Lock::Timeout=300 libreoffice-calc-nogui
}
kv_libreoffice

# Sourced by the scripts that run quorin7 unattended (the demo, the benchmarks, the package test).
#   set_auto_login REGTOOL ENCIPHER-TEXT KEY USER PASSWORD
# writes the machine's settings under KEY with which USER logs in by itself with PASSWORD, and
# with which a blocked site gets the blocked page instead of the dialog, which would wait for
# someone to answer it.
set_auto_login() {
  local regtool="$1" encipher="$2" key="$3" user="$4" password="$5"
  "$regtool" set "$key" LAST_USER --sz "$user"
  "$regtool" set "$key" AUTO --dword 1
  "$regtool" set "$key" SHOW_BLOCKED --dword 0
  "$regtool" set "$key" EUP --sz "$("$encipher" "$password")"
}

// The entry of the link checks (tavo_link_check in Tavo.cmake): they link a
// library whole and are never run.
int main() { return 0; }

// Keeps the build-time library non-empty before its modules exist.

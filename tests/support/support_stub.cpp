// Anchor so that the test-support library is never empty.

// Anchor so that the tools library is never empty.

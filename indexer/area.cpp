// The indexer area: scanning, thumbnails, video, edits, duplicates, sidecars.

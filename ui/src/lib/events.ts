// The back end's events that the page listens to.
export const PAGE_EVENTS = [
	'shutdown-progress',
	'worker-pause-status',
	'scan-progress',
	'scan-file-added',
	'scan-failure',
	'library-changed',
	'fast-index-changed',
	'thumbs-ready',
	'thumbnail-cache-cleared',
	'thumbnail-folder-cache-cleared',
	'video-thumbnail-progress',
	'export-progress',
	'people-changed',
	'face-progress',
	'update-status',
	'update-progress',
	'update-shutdown-ready'
] as const;

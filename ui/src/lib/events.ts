// The back end's events that the page listens to, with the payload each carries.
import type { Backend, Unlisten } from './backend';
import type { FaceStatus, FastIndexStatus, Id, ShutdownStatus, UpdateStatus, WorkerPauseStatus } from './backend-types';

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

export type PageEvent = (typeof PAGE_EVENTS)[number];

export interface ScanProgress {
	root: string;
	done: number;
	total: number;
	finished: boolean;
	error: string | null;
}

export interface ScanFileAdded {
	root: string;
	folder_name: string;
	filename: string;
	media_id: Id;
	added_count: number;
	finished: boolean;
	failed: boolean;
	error: string | null;
}

export interface EventPayloads {
	'shutdown-progress': ShutdownStatus;
	'worker-pause-status': WorkerPauseStatus;
	'scan-progress': ScanProgress;
	'scan-file-added': ScanFileAdded;
	'scan-failure': { root: string; kind: 'scan' | 'watch'; message: string };
	'library-changed': true;
	'fast-index-changed': FastIndexStatus;
	'thumbs-ready': { ids: Id[]; relayout: boolean };
	'thumbnail-cache-cleared': true;
	'thumbnail-folder-cache-cleared': { folder_id: Id; ids: Id[] };
	'video-thumbnail-progress': { id: Id; filename: string; phase: 'generating' | 'previewReady' | 'failed' | 'stored' };
	'export-progress': { done: number; total: number; failed: number };
	'people-changed': true;
	'face-progress': FaceStatus;
	'update-status': UpdateStatus;
	'update-progress': [downloaded: number, total: number | null];
	'update-shutdown-ready': unknown;
}

export function listenTo<E extends PageEvent>(
	backend: Pick<Backend, 'listen'>,
	event: E,
	handler: (payload: EventPayloads[E]) => void
): Promise<Unlisten> {
	return backend.listen(event, (e) => handler(e.payload as EventPayloads[E]));
}

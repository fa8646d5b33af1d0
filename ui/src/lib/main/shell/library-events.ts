// The back end's events the main page listens to, what each one changes, and the
// subscription to all of them. The page is their one listener. Right after subscribing,
// the shutdown status and the pause status are asked for once: a shutdown or a pause
// that began before the page listened has sent its event already.
import type { Unlisten } from '$lib/backend';
import type { ShutdownStatus, UpdateStatus, WorkerPauseStatus } from '$lib/backend-types';
import type { ScanFileAdded, ScanProgress } from '$lib/events';
import type { Subscriptions } from '$lib/guards';
import type { HoverPreview } from '$lib/library/hover.svelte';
import type { LibraryState } from '$lib/library/library-state.svelte';
import type { ScanFailure, VideoPhase } from '$lib/library/notices';
import type { ImportState } from '../import/import-state.svelte';
import type { ScanNotices } from '../import/scan-notices.svelte';
import type { ShutdownState } from './shutdown-state.svelte';
import type { UpdateState } from '../update/update-state.svelte';
import type { WorkerPause } from '../import/worker-pause.svelte';

export const LIBRARY_EVENTS = [
	'shutdown-progress',
	'worker-pause-status',
	'update-progress',
	'update-status',
	'update-shutdown-ready',
	'library-changed',
	'video-thumbnail-progress',
	'scan-progress',
	'scan-file-added',
	'scan-failure',
	'thumbs-ready',
	'thumbnail-cache-cleared',
	'thumbnail-folder-cache-cleared'
] as const;

export type LibraryEvent = (typeof LIBRARY_EVENTS)[number];
export type LibraryEventHandlers = { [E in LibraryEvent]: (payload: never) => void };

export interface LibraryEventTargets {
	lib: Pick<LibraryState, 'throttle' | 'thumbs' | 'ids' | 'bumpRevisions'>;
	hover: Pick<HoverPreview, 'stop' | 'forget'>;
	shutdown: Pick<ShutdownState, 'progress'>;
	pause: Pick<WorkerPause, 'apply'>;
	update: Pick<UpdateState, 'progress' | 'set' | 'shutdownReady'>;
	notices: Pick<ScanNotices, 'failure' | 'thumbsReady' | 'videoProgress'>;
	// The imports: progress and added files (which also reach the scan notices through it).
	imports: Pick<ImportState, 'scanProgress' | 'fileAdded' | 'thumbsReady'>;
}

const idsOf = (p: { ids?: unknown } | null | undefined): number[] => (Array.isArray(p?.ids) ? (p.ids as number[]) : []);

export function libraryEventHandlers(t: LibraryEventTargets): LibraryEventHandlers {
	const { lib } = t;
	return {
		'shutdown-progress': (p: ShutdownStatus) => t.shutdown.progress(p),
		'worker-pause-status': (p: WorkerPauseStatus) => t.pause.apply(p),
		'update-progress': (p: [number, number | null]) => t.update.progress(p),
		'update-status': (p: UpdateStatus) => t.update.set(p),
		'update-shutdown-ready': () => t.update.shutdownReady(),
		'library-changed': () => lib.throttle.request(),
		'video-thumbnail-progress': (p: { id: number; filename: string; phase: VideoPhase }) => {
			t.notices.videoProgress(p);
			if (p.phase === 'stored') lib.throttle.request();
		},
		'scan-progress': (p: ScanProgress) => {
			t.imports.scanProgress(p);
			lib.throttle.request();
		},
		'scan-file-added': (p: ScanFileAdded) => t.imports.fileAdded(p),
		'scan-failure': (p: ScanFailure) => t.notices.failure(p),
		'thumbs-ready': (p: { ids: number[]; relayout: boolean }) => {
			const ids = idsOf(p);
			lib.thumbs.ready(ids);
			lib.bumpRevisions();
			t.notices.thumbsReady(ids);
			t.imports.thumbsReady(ids);
			if (p?.relayout) lib.throttle.request();
		},
		'thumbnail-cache-cleared': () => {
			lib.thumbs.cacheCleared(lib.ids);
			lib.bumpRevisions();
		},
		'thumbnail-folder-cache-cleared': (p: { ids: number[] }) => {
			const ids = idsOf(p);
			t.hover.stop();
			lib.thumbs.ready(ids);
			t.hover.forget(ids);
			lib.bumpRevisions();
			lib.throttle.request();
		}
	};
}

export type Listen = (event: string, handler: (e: { payload: unknown }) => void) => Promise<Unlisten>;

export interface AfterSubscribing {
	'shutdown-progress': () => void;
	'worker-pause-status': () => void;
}

export function subscribeLibraryEvents(
	listen: Listen,
	handlers: LibraryEventHandlers,
	subscriptions: Subscriptions,
	after: AfterSubscribing,
	report: (text: string, error: unknown) => void = console.error
): void {
	for (const name of LIBRARY_EVENTS) {
		const handler = handlers[name] as (payload: unknown) => void;
		const subscribed = subscriptions.add(listen(name, (e) => handler(e.payload)));
		const then = name === 'shutdown-progress' || name === 'worker-pause-status' ? after[name] : null;
		subscribed.then(
			(ok) => ok && then?.(),
			(e) => report(`subscribing to ${name} failed`, e)
		);
	}
}

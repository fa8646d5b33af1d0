// The main page's events: what each one changes, and the subscription with the questions
// asked once right after it.
import { describe, expect, it, vi } from 'vitest';
import type { Unlisten } from '$lib/backend';
import { Subscriptions } from '$lib/guards';
import { LIBRARY_EVENTS, libraryEventHandlers, subscribeLibraryEvents, type LibraryEventTargets } from './library-events';

function targets() {
	const calls: string[] = [];
	const rec = (name: string) => (...args: unknown[]) => void calls.push([name, ...args.map((a) => JSON.stringify(a))].join(' '));
	const t = {
		lib: {
			throttle: { request: rec('refresh') },
			thumbs: { ready: rec('thumbs.ready'), cacheCleared: rec('thumbs.cleared') },
			ids: new Uint32Array([4, 5]),
			bumpRevisions: rec('revisions')
		},
		hover: { stop: rec('hover.stop'), forget: rec('hover.forget') },
		shutdown: { progress: rec('shutdown') },
		pause: { apply: rec('pause') },
		update: { progress: rec('update.progress'), set: rec('update.set'), shutdownReady: rec('update.install') },
		imports: { scanProgress: rec('imports.scan'), fileAdded: rec('imports.added'), thumbsReady: rec('imports.thumbs') },
		notices: {
			failure: rec('notices.failure'),
			thumbsReady: rec('notices.thumbs'),
			videoProgress: rec('notices.video')
		}
	} as unknown as LibraryEventTargets;
	return { t, calls };
}

describe('libraryEventHandlers', () => {
	it.each([
		['shutdown-progress', { phase: 'saving' }, ['shutdown {"phase":"saving"}']],
		['worker-pause-status', { revision: 2 }, ['pause {"revision":2}']],
		['update-progress', [1, 2], ['update.progress [1,2]']],
		['update-status', { phase: 'ready' }, ['update.set {"phase":"ready"}']],
		['update-shutdown-ready', null, ['update.install']],
		['library-changed', null, ['refresh']],
		['video-thumbnail-progress', { id: 1, phase: 'generating' }, ['notices.video {"id":1,"phase":"generating"}']],
		['video-thumbnail-progress', { id: 1, phase: 'stored' }, ['notices.video {"id":1,"phase":"stored"}', 'refresh']],
		['scan-progress', { root: '/r', finished: false }, ['imports.scan {"root":"/r","finished":false}', 'refresh']],
		['scan-file-added', { media_id: 3 }, ['imports.added {"media_id":3}']],
		['scan-failure', { message: 'm' }, ['notices.failure {"message":"m"}']],
		['thumbs-ready', { ids: [1, 2], relayout: false }, ['thumbs.ready [1,2]', 'revisions', 'notices.thumbs [1,2]', 'imports.thumbs [1,2]']],
		['thumbs-ready', { ids: 'bad', relayout: true }, ['thumbs.ready []', 'revisions', 'notices.thumbs []', 'imports.thumbs []', 'refresh']],
		['thumbnail-cache-cleared', null, ['thumbs.cleared {"0":4,"1":5}', 'revisions']],
		['thumbnail-folder-cache-cleared', { ids: [9] }, ['hover.stop', 'thumbs.ready [9]', 'hover.forget [9]', 'revisions', 'refresh']]
	])('%s %o', (name, payload, want) => {
		const { t, calls } = targets();
		(libraryEventHandlers(t)[name as (typeof LIBRARY_EVENTS)[number]] as (p: unknown) => void)(payload);
		expect(calls).toEqual(want);
	});

	it('has a handler for every event it subscribes to', () => {
		expect(Object.keys(libraryEventHandlers(targets().t)).sort()).toEqual([...LIBRARY_EVENTS].sort());
	});
});

describe('subscribeLibraryEvents', () => {
	it('delivers payloads, asks the two questions once subscribed, and reports a failed subscription', async () => {
		const delivered: unknown[] = [];
		const listeners = new Map<string, (e: { payload: unknown }) => void>();
		const listen = (name: string, h: (e: { payload: unknown }) => void): Promise<Unlisten> => {
			if (name === 'update-status') return Promise.reject('refused');
			listeners.set(name, h);
			return Promise.resolve(() => listeners.delete(name));
		};
		const handlers = Object.fromEntries(LIBRARY_EVENTS.map((n) => [n, (p: unknown) => delivered.push([n, p])])) as never;
		const after = { 'shutdown-progress': vi.fn(), 'worker-pause-status': vi.fn() };
		const reports: string[] = [];
		const subscriptions = new Subscriptions();
		subscribeLibraryEvents(listen, handlers, subscriptions, after, (text) => reports.push(text));
		await new Promise((r) => setTimeout(r, 0));
		expect(after['shutdown-progress']).toHaveBeenCalledTimes(1);
		expect(after['worker-pause-status']).toHaveBeenCalledTimes(1);
		expect(reports).toEqual(['subscribing to update-status failed']);
		listeners.get('library-changed')!({ payload: { x: 1 } });
		expect(delivered).toEqual([['library-changed', { x: 1 }]]);
		subscriptions.close();
		expect(listeners.size).toBe(0);
	});

	it('asks nothing when the page closed before the subscription completed', async () => {
		const after = { 'shutdown-progress': vi.fn(), 'worker-pause-status': vi.fn() };
		const subscriptions = new Subscriptions();
		subscribeLibraryEvents(async () => () => {}, {} as never, subscriptions, after);
		subscriptions.close();
		await new Promise((r) => setTimeout(r, 0));
		expect(after['shutdown-progress']).not.toHaveBeenCalled();
		expect(after['worker-pause-status']).not.toHaveBeenCalled();
	});
});

// The main page's import state: the card's progress and visibility, the status text,
// recorded results, the newest photo of the import (throttled, dropped when stale),
// and the video notice's fresh start.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CaptionRow } from '$lib/backend-types';
import type { ScanFileAdded, ScanProgress } from '$lib/events';
import { fakeTimers, useFakeClock } from '$lib/library/fake-timers';
import type { Message } from '$lib/library/library-state.svelte';
import { endStartMessage, FAILED_SHOWN_MS, FINISHED_SHOWN_MS, ImportState, VIDEO_NOTICE_RESET_MS } from './import-state.svelte';
import { ScanNotices } from './scan-notices.svelte';

beforeEach(useFakeClock);
afterEach(() => vi.useRealTimers());

const P = (root: string, done: number, total: number, finished = false, error: string | null = null): ScanProgress => ({ root, done, total, finished, error });
const added = (media_id: number, root = '/m/a'): ScanFileAdded => ({ root, folder_name: 'a', filename: `f${media_id}.jpg`, media_id, added_count: media_id, finished: false, failed: false, error: null });

function setup() {
	const notices = new ScanNotices(fakeTimers);
	const finished: [string, string | null][] = [];
	const labels = vi.fn(async (ids: number[]): Promise<CaptionRow[]> => ids.map((id) => ({ id, filename: `f${id}.jpg`, width: 1, height: 1, tags: [] })));
	const imports = new ImportState({ notices, timers: fakeTimers, thumbnailLabels: labels, rootFinished: (r, e) => finished.push([r, e]) });
	return { notices, imports, finished, labels };
}

describe('progress', () => {
	it('an import shows the card with the status text, and stays shortly after it finished', async () => {
		const { imports, finished } = setup();
		expect(imports.cardShown(true)).toBe(false);
		imports.scanProgress(P('/m/a', 0, 0));
		expect(imports.text).toEqual({ key: 'page.setup.importingUnknown', params: { done: 0 } });
		imports.scanProgress(P('/m/a', 1, 3));
		expect(imports.text).toEqual({ key: 'page.setup.importing', params: { done: 1, total: 3 } });
		expect(imports.cardShown(true)).toBe(true);
		imports.scanProgress(P('/m/a/', 3, 3, true));
		expect(imports.active).toBe(false);
		expect(imports.text).toBeNull();
		expect(finished).toEqual([['/m/a/', null]]);
		expect(imports.results.get('/m/a')).toBeNull();
		expect(imports.cardShown(true)).toBe(true);
		await vi.advanceTimersByTimeAsync(FINISHED_SHOWN_MS);
		expect(imports.cardShown(true)).toBe(false);
	});

	it.each([
		[{ key: 'page.setup.scanStarted', params: { count: 2 } }, null],
		[{ key: 'page.msg.pathCopied' }, { key: 'page.msg.pathCopied' }]
	] as [Message, Message | null][])('the message that announced the import goes when the last root ends: %o', (before, after) => {
		const notices = new ScanNotices(fakeTimers);
		const lib = { statusMessage: before as Message | null };
		const imports = new ImportState({ notices, timers: fakeTimers, thumbnailLabels: async () => [], rootFinished: () => {}, importEnded: () => endStartMessage(lib) });
		imports.started(['/m/a', '/m/b']);
		imports.scanProgress(P('/m/a', 2, 2, true));
		expect(lib.statusMessage).toEqual(before);
		imports.scanProgress(P('/m/b', 1, 1, true));
		expect(lib.statusMessage).toEqual(after);
	});

	it('a failed import stays longer and says so', async () => {
		const { imports } = setup();
		imports.scanProgress(P('/m/a', 0, 0));
		imports.scanProgress(P('/m/a', 0, 0, true, 'gone'));
		expect(imports.text).toEqual({ key: 'page.setup.importFailed' });
		expect(imports.results.get('/m/a')).toBe('gone');
		await vi.advanceTimersByTimeAsync(FINISHED_SHOWN_MS);
		expect(imports.cardShown(true)).toBe(true);
		await vi.advanceTimersByTimeAsync(FAILED_SHOWN_MS - FINISHED_SHOWN_MS);
		expect(imports.cardShown(true)).toBe(false);
	});

	it('two roots: the card stays while one still imports; closing it offers a reopen button', () => {
		const { imports } = setup();
		imports.scanProgress(P('/m/a', 0, 0));
		imports.scanProgress(P('/m/b', 0, 0));
		imports.scanProgress(P('/m/a', 2, 2, true));
		expect(imports.active).toBe(true);
		imports.panelClosed = true;
		expect([imports.cardShown(true), imports.reopenShown(true)]).toEqual([false, true]);
		imports.scanProgress(P('/m/b', 1, 2));
		expect(imports.panelClosed).toBe(false);
	});

	it('paused workers keep the card up', () => {
		const { imports } = setup();
		expect(imports.cardShown(false)).toBe(true);
	});

	it('a new import clears the latest file; the setup start shows the card from its first root', () => {
		const { imports } = setup();
		imports.fileAdded(added(1));
		imports.scanProgress(P('/m/a', 0, 0));
		expect(imports.latest).toBeNull();
		imports.scanProgress(P('/m/a', 1, 1, true));
		imports.started(['/m/x', '/m/y']);
		expect(imports.active).toBe(true);
		expect(imports.progress).toEqual(P('/m/x', 0, 0));
		imports.startFailed(['/m/x', '/m/y'], 'refused');
		expect(imports.active).toBe(false);
		expect(imports.progress).toMatchObject({ finished: true, error: 'refused' });
	});
});

describe('the newest photo of the import', () => {
	it('asks once per 200 ms for the last ready id and shows it while its root imports', async () => {
		const { imports, labels } = setup();
		imports.scanProgress(P('/m/a', 0, 5));
		imports.thumbsReady([4, 5]);
		imports.thumbsReady([6]);
		await vi.advanceTimersByTimeAsync(0);
		expect(labels).toHaveBeenCalledWith([6]);
		expect(imports.preview).toEqual({ mediaId: 6, filename: 'f6.jpg', root: '/m/a' });
		imports.thumbsReady([7]);
		await vi.advanceTimersByTimeAsync(100);
		expect(labels).toHaveBeenCalledTimes(1);
		await vi.advanceTimersByTimeAsync(100);
		expect(labels).toHaveBeenLastCalledWith([7]);
	});

	it('nothing while no root imports; a reply after the root changed is dropped', async () => {
		const { imports, labels } = setup();
		imports.thumbsReady([1]);
		await vi.advanceTimersByTimeAsync(0);
		expect(labels).not.toHaveBeenCalled();
		let reply!: (rows: CaptionRow[]) => void;
		labels.mockReturnValueOnce(new Promise((r) => (reply = r)));
		imports.scanProgress(P('/m/a', 0, 5));
		imports.thumbsReady([2]);
		await vi.advanceTimersByTimeAsync(0);
		imports.scanProgress(P('/m/b', 0, 5));
		reply([{ id: 2, filename: 'f2.jpg', width: 1, height: 1, tags: [] }]);
		await vi.advanceTimersByTimeAsync(0);
		expect(imports.preview).toBeNull();
	});

	it('a video in progress is not taken as the photo', async () => {
		const { imports, notices, labels } = setup();
		imports.scanProgress(P('/m/a', 0, 5));
		notices.videoProgress({ id: 9, filename: 'v.mp4', phase: 'generating' });
		imports.thumbsReady([9]);
		await vi.advanceTimersByTimeAsync(300);
		expect(labels).not.toHaveBeenCalled();
	});
});

describe('the video notice and the import', () => {
	it('starts from zero with a new import unless a video is in progress; resets 10 s after the import', async () => {
		const { imports, notices } = setup();
		notices.videoProgress({ id: 1, filename: 'v.mp4', phase: 'stored' });
		imports.scanProgress(P('/m/a', 0, 1));
		expect(notices.videoView('running').stored).toBe(0);
		notices.videoProgress({ id: 2, filename: 'w.mp4', phase: 'stored' });
		imports.scanProgress(P('/m/a', 1, 1, true));
		await vi.advanceTimersByTimeAsync(VIDEO_NOTICE_RESET_MS - 1);
		expect(notices.videoView('running').stored).toBe(1);
		await vi.advanceTimersByTimeAsync(1);
		expect(notices.videoView('running').stored).toBe(0);
		notices.videoProgress({ id: 3, filename: 'x.mp4', phase: 'previewReady' });
		imports.scanProgress(P('/m/b', 0, 1));
		expect(notices.videoPreview()).toEqual({ id: 3, filename: 'x.mp4', stored: false });
	});
});

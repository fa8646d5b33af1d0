// The Automatic tags view against a scripted back end: pages and names, reloads that follow the
// status, dropped replies, the tag buttons, accept/reject all, and the scan-finished test.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AutoTagChange, AutoTagRow, MediaInfo } from '$lib/backend-types';
import type { Locale } from '$lib/i18n/catalogue';
import { useFakeClock } from '$lib/library/fake-timers';
import { AutoTagsView, RUNNING_REFRESH_MS, scanFinished, visibleGroups, type StatusView } from './auto-tags-view.svelte';

const row = (media_id: number, concept_id: string, status: AutoTagRow['status'] = 'suggested'): AutoTagRow => ({
	media_id,
	concept_id,
	label: concept_id,
	score: 0.7,
	status
});
const idle: StatusView = { ready: true, preparing: false, running: false, done: 0, total: 0, failed: 0 };
const info = (id: number) => ({ filename: `p${id}.jpg` }) as MediaInfo;

function setup(ids: number[], rows: AutoTagRow[] = []) {
	let locale: Locale = 'en';
	let inFlight = 0;
	let mostInFlight = 0;
	const commands = {
		listAutoTags: vi.fn(async (page: number[]) => rows.filter((r) => page.includes(r.media_id))),
		autoTagCounts: vi.fn(async () => ({ suggested: rows.filter((r) => r.status === 'suggested').length, accepted: 0, rejected: 0, completed: 0, error: 0 })),
		mediaInfo: vi.fn(async (id: number) => {
			inFlight += 1;
			mostInFlight = Math.max(mostInFlight, inFlight);
			await Promise.resolve();
			inFlight -= 1;
			if (id === 13) throw new Error('gone');
			return info(id);
		}),
		prepareAutoTagModel: vi.fn(async () => null),
		startAutoTagScan: vi.fn(async () => null),
		stopAutoTagScan: vi.fn(async () => null),
		setAutoTagStatus: vi.fn(async (): Promise<AutoTagChange> => ({ changed: 1, warnings: [] })),
		reviewAutoTags: vi.fn(async (): Promise<AutoTagChange> => ({ changed: 2, warnings: [] }))
	};
	const onchanged = vi.fn();
	const view = new AutoTagsView(ids, { commands, now: () => Date.now(), locale: () => locale, onchanged });
	return { view, commands, onchanged, setLocale: (l: Locale) => (locale = l), mostInFlight: () => mostInFlight };
}

beforeEach(useFakeClock);
afterEach(() => vi.useRealTimers());

describe('AutoTagsView', () => {
	it('pages a selection without repeats and names a page five photos at a time', async () => {
		const ids = Array.from({ length: 41 }, (_, i) => i + 1);
		const { view, commands, mostInFlight } = setup([...ids, 3, 3], [row(1, 'red'), row(41, 'blue')]);
		expect(view.selection.length).toBe(41);
		expect(view.pageCount).toBe(2);
		view.statusChanged(idle);
		await vi.runAllTimersAsync();
		expect(commands.listAutoTags).toHaveBeenCalledWith(ids.slice(0, 40), 'en');
		expect(commands.autoTagCounts).toHaveBeenCalledWith(ids);
		expect(commands.mediaInfo).toHaveBeenCalledTimes(40);
		expect(mostInFlight()).toBe(5);
		expect(view.names.get(1)).toBe('p1.jpg');
		expect(view.names.has(13)).toBe(false);
		expect(view.loading).toBe(false);
		expect(view.groups.map((g) => g.id)).toEqual([1]);

		view.setPage(5);
		expect(view.page).toBe(1);
		await vi.runAllTimersAsync();
		expect(commands.listAutoTags).toHaveBeenLastCalledWith([41], 'en');
		expect(view.groups.map((g) => g.id)).toEqual([41]);
	});

	it('hides rejected tags unless asked, and a photo whose tags are all rejected', () => {
		const rows = [row(1, 'red', 'rejected'), row(2, 'blue'), row(2, 'sky', 'rejected'), row(9, 'x')];
		expect(visibleGroups([1, 2], rows, false)).toEqual([{ id: 2, rows: [rows[1]] }]);
		expect(visibleGroups([1, 2], rows, true).map((g) => [g.id, g.rows.length])).toEqual([
			[1, 1],
			[2, 2]
		]);
	});

	it('loads once nothing runs, at most every 3 s while done moves during a scan, and after the scan', async () => {
		const { view, commands } = setup([1, 2], [row(1, 'red')]);
		view.statusChanged({ ...idle, preparing: true });
		expect(commands.listAutoTags).not.toHaveBeenCalled();
		view.statusChanged({ ...idle, running: true, done: 0, total: 2 });
		await vi.runAllTimersAsync();
		expect(commands.listAutoTags).toHaveBeenCalledTimes(1);
		view.statusChanged({ ...idle, running: true, done: 1, total: 2 });
		expect(commands.listAutoTags).toHaveBeenCalledTimes(1);
		vi.advanceTimersByTime(RUNNING_REFRESH_MS);
		view.statusChanged({ ...idle, running: true, done: 1, total: 2 });
		expect(commands.listAutoTags).toHaveBeenCalledTimes(2);
		vi.advanceTimersByTime(RUNNING_REFRESH_MS);
		view.statusChanged({ ...idle, running: true, done: 1, total: 2 });
		expect(commands.listAutoTags).toHaveBeenCalledTimes(2);
		view.statusChanged({ ...idle, done: 2, total: 2 });
		await vi.runAllTimersAsync();
		expect(commands.listAutoTags).toHaveBeenCalledTimes(3);
		expect(commands.autoTagCounts).toHaveBeenCalledTimes(3);
		view.statusChanged({ ...idle, done: 2, total: 2 });
		expect(commands.listAutoTags).toHaveBeenCalledTimes(3);
	});

	it('drops a page that is no longer shown, in a locale no longer active, or after closing', async () => {
		const { view, commands, setLocale } = setup([1], [row(1, 'red')]);
		let answer!: (rows: AutoTagRow[]) => void;
		commands.listAutoTags.mockImplementationOnce(() => new Promise((r) => (answer = r)));
		const first = view.loadPage();
		setLocale('ja');
		answer([row(1, 'stale')]);
		await first;
		expect(view.rows).toEqual([]);
		view.localeChanged();
		await vi.runAllTimersAsync();
		expect(commands.listAutoTags).toHaveBeenLastCalledWith([1], 'ja');
		expect(view.rows.map((r) => r.concept_id)).toEqual(['red']);

		commands.listAutoTags.mockImplementationOnce(() => new Promise((r) => (answer = r)));
		const last = view.loadPage();
		view.close();
		answer([row(1, 'late')]);
		await last;
		expect(view.rows.map((r) => r.concept_id)).toEqual(['red']);
	});

	it('changes a tag in place, and reloads when it had changed elsewhere', async () => {
		const rows = [row(1, 'red'), row(1, 'sky', 'accepted')];
		const { view, commands, onchanged } = setup([1], rows);
		await view.loadPage();
		await view.setTag(view.rows[0], 'rejected');
		expect(commands.setAutoTagStatus).toHaveBeenCalledWith(1, 'red', 'rejected');
		expect(view.rows[0].status).toBe('rejected');
		expect(onchanged).not.toHaveBeenCalled();
		await view.setTag(view.rows[1], 'rejected');
		expect(onchanged).toHaveBeenCalledTimes(1);
		await view.setTag(view.rows[1], 'rejected');
		expect(commands.setAutoTagStatus).toHaveBeenCalledTimes(2);

		commands.setAutoTagStatus.mockResolvedValueOnce({ changed: 0, warnings: [] });
		const loads = commands.listAutoTags.mock.calls.length;
		await view.setTag(view.rows[0], 'accepted');
		expect(commands.listAutoTags.mock.calls.length).toBe(loads + 1);
		expect(view.message).toEqual({ key: 'autoTags.alreadyUpdated' });

		commands.setAutoTagStatus.mockRejectedValueOnce('database is locked');
		await view.setTag(view.rows[0], 'accepted');
		expect(view.message).toEqual({ key: 'autoTags.updateError', error: 'database is locked' });
		expect(view.busy).toBe(false);
	});

	it('accepts or rejects all, telling how many and the folders it could not write', async () => {
		const { view, commands, onchanged } = setup([1, 2], [row(1, 'red'), row(2, 'blue')]);
		await view.loadCounts();
		await view.reviewAll(true);
		expect(commands.reviewAutoTags).toHaveBeenCalledWith([1, 2], true);
		expect(view.message).toEqual({ key: 'autoTags.acceptedCount', params: { count: 2 } });
		expect(onchanged).toHaveBeenCalledTimes(1);
		commands.reviewAutoTags.mockResolvedValueOnce({ changed: 1, warnings: ['/photos: read-only'] });
		await view.reviewAll(false);
		expect(view.message).toEqual({ lines: ['/photos: read-only'] });
		expect(onchanged).toHaveBeenCalledTimes(1);

		view.counts = { ...view.counts, suggested: 0 };
		await view.reviewAll(true);
		expect(commands.reviewAutoTags).toHaveBeenCalledTimes(2);
	});

	it('scans only when ready and idle, and shows a refusal in the back end\'s words', async () => {
		const { view, commands } = setup([1, 2]);
		await view.scan({ ...idle, ready: false });
		await view.scan({ ...idle, running: true });
		expect(commands.startAutoTagScan).not.toHaveBeenCalled();
		commands.startAutoTagScan.mockRejectedValueOnce('Automatic tagging is already running');
		await view.scan(idle);
		expect(view.message).toEqual({ key: 'autoTags.scanError', error: 'Automatic tagging is already running' });
		await view.scan(idle);
		expect(commands.startAutoTagScan).toHaveBeenLastCalledWith([1, 2]);
		expect(view.message).toBeNull();
		await view.stop(idle);
		expect(commands.stopAutoTagScan).not.toHaveBeenCalled();
		await view.stop({ ...idle, preparing: true });
		expect(commands.stopAutoTagScan).toHaveBeenCalledTimes(1);
		await view.prepare({ ...idle, preparing: true });
		expect(commands.prepareAutoTagModel).not.toHaveBeenCalled();
	});
});

describe('scanFinished', () => {
	it('is true when a scan ends or done moved while nothing runs', () => {
		const s = (running: boolean, done: number) => ({ running, done });
		expect(scanFinished(null, s(false, 0))).toBe(false);
		expect(scanFinished(s(true, 3), s(true, 4))).toBe(false);
		expect(scanFinished(s(true, 3), s(false, 3))).toBe(true);
		expect(scanFinished(s(false, 3), s(false, 5))).toBe(true);
		expect(scanFinished(s(false, 3), s(false, 3))).toBe(false);
	});
});

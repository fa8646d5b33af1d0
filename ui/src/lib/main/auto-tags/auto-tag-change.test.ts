// After a change of automatic tags: the captions under review drawn again and the views fetched
// at once keeping the viewer, a failure on the status line; and the tray's automatic tags.
import { describe, expect, it, vi } from 'vitest';
import type { AutoTagRow } from '$lib/backend-types';
import type { Message } from '$lib/library/library-state.svelte';
import { autoTagChangeStep, TRAY_AUTO_TAG_LIMIT, TrayAutoTags } from './auto-tag-change.svelte';

function target() {
	return {
		captions: { invalidate: vi.fn() },
		captionInvalidation: 0,
		statusMessage: null as Message | null,
		fetchBoth: vi.fn(async (_o?: unknown) => null)
	};
}

const row = (concept_id: string, status: AutoTagRow['status']): AutoTagRow => ({ media_id: 7, concept_id, label: concept_id, score: 0.3, status });

describe('autoTagChangeStep', () => {
	it.each([
		{ name: 'with the viewer open', viewer: 9 as number | null, fetched: { keepViewer: true, viewerId: 9 } },
		{ name: 'with the viewer closed', viewer: null, fetched: { keepViewer: true } }
	])('invalidates the captions under review and fetches at once, $name', async ({ viewer, fetched }) => {
		const lib = target();
		await autoTagChangeStep(lib, [3, 4], viewer);
		expect(lib.captions.invalidate).toHaveBeenCalledWith([3, 4]);
		expect(lib.captionInvalidation).toBe(1);
		expect(lib.fetchBoth).toHaveBeenCalledWith(fetched);
		expect(lib.statusMessage).toBeNull();
	});

	it('a failed fetch says the tags could not be refreshed, with the reason', async () => {
		const lib = target();
		lib.fetchBoth.mockRejectedValueOnce('database is locked');
		await autoTagChangeStep(lib, [], null);
		expect(lib.captions.invalidate).not.toHaveBeenCalled();
		expect(lib.statusMessage).toEqual({ key: 'page.msg.tagsRefresh', params: { error: 'database is locked' } });
	});
});

describe('TrayAutoTags', () => {
	it('one selected item with the viewer closed: its tags, without the rejected ones, at most twelve', async () => {
		const rows = [row('dog', 'suggested'), row('cat', 'rejected'), ...Array.from({ length: 14 }, (_, i) => row(`t${i}`, 'accepted'))];
		const load = vi.fn(async () => rows);
		const tray = new TrayAutoTags(load);
		await tray.update([7], false, 'en');
		expect(load).toHaveBeenCalledWith([7], 'en');
		expect(tray.list.length).toBe(TRAY_AUTO_TAG_LIMIT);
		expect(tray.list[0]).toEqual({ concept_id: 'dog', label: 'dog', status: 'suggested' });
		expect(tray.list.some((t) => t.status === 'rejected')).toBe(false);
	});

	it.each([
		{ name: 'two selected', ids: [1, 2], viewer: false },
		{ name: 'none selected', ids: [], viewer: false },
		{ name: 'the viewer open', ids: [1], viewer: true }
	])('$name: no tags and no request', async ({ ids, viewer }) => {
		const load = vi.fn(async () => [row('dog', 'accepted')]);
		const tray = new TrayAutoTags(load);
		await tray.update(ids, viewer, 'ja');
		expect(load).not.toHaveBeenCalled();
		expect(tray.list).toEqual([]);
	});

	it('a reply overtaken by a newer selection is dropped; a failed request leaves the group empty', async () => {
		let release!: (r: AutoTagRow[]) => void;
		const load = vi
			.fn<(ids: number[], locale: string) => Promise<AutoTagRow[]>>()
			.mockReturnValueOnce(new Promise((r) => (release = r)))
			.mockResolvedValueOnce([row('sea', 'accepted')])
			.mockRejectedValueOnce('gone');
		const tray = new TrayAutoTags(load);
		const first = tray.update([1], false, 'en');
		await tray.update([2], false, 'en');
		release([row('old', 'accepted')]);
		await first;
		expect(tray.list.map((t) => t.concept_id)).toEqual(['sea']);
		await tray.update([3], false, 'en');
		expect(tray.list).toEqual([]);
	});
});

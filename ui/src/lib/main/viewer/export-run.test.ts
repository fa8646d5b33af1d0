// The export run: the values sent, the folder picker, the progress and completion status,
// failures, and one export at a time.
import { describe, expect, it, vi } from 'vitest';
import { FolderChoice } from '$lib/folders/folder-choice.svelte';
import type { Locale } from '$lib/i18n/catalogue';
import { exportDoneMessage, ExportRun, type ExportProgress } from './export-run.svelte';

function setup(o: { ids?: number[]; folder?: string | null | Error; flush?: (() => Promise<void>) | null; locale?: Locale } = {}) {
	const statuses: unknown[] = [];
	let progress: ((p: ExportProgress) => void) | null = null;
	const unlisten = vi.fn();
	let finish: (reply: [number, string[]]) => void = () => {};
	const exportItems = vi.fn(
		() =>
			new Promise<[number, string[]]>((res) => {
				finish = res;
			})
	);
	const pickFolder = vi.fn(async () => {
		if (o.folder instanceof Error) throw o.folder.message;
		return o.folder === undefined ? '/out' : o.folder;
	});
	const choice = new FolderChoice({ folderChildren: async () => ({ entries: [{ name: '/', path: '/' }], error: null }), failedText: String });
	let clock = 1000;
	const run = new ExportRun({
		commands: { exportItems } as never,
		selectedIds: () => o.ids ?? [3, 1, 2],
		locale: () => o.locale ?? 'en',
		translate: (key) => key,
		setStatus: (m) => statuses.push(m),
		pickFolder,
		choice,
		viewerFlush: () => o.flush ?? null,
		listenProgress: async (h) => {
			progress = h;
			return unlisten;
		},
		now: () => (clock += 1250)
	});
	return { run, choice, statuses, exportItems, pickFolder, unlisten, progress: (p: ExportProgress) => progress?.(p), finish: (r: [number, string[]]) => finish(r) };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('ExportRun', () => {
	it('sends numbers for the size and quality and the text for the metadata, and reports progress and completion', async () => {
		const s = setup();
		expect(s.run.show()).toBe(true);
		s.run.size = 640;
		s.run.quality = 70;
		s.run.photoMetadata = 'without_location';
		const running = s.run.run();
		await settle();
		expect(s.run.open).toBe(false);
		expect(s.run.exporting).toBe(true);
		expect(s.exportItems).toHaveBeenCalledWith([3, 1, 2], '/out', 640, 70, 'without_location');
		s.progress({ done: 1, total: 3, failed: 0 });
		s.finish([3, []]);
		await running;
		expect(s.statuses).toEqual([
			{ key: 'page.export.progressStart', params: { done: '0', total: '3', failed: '0' } },
			{ key: 'page.export.progressStart', params: { done: '1', total: '3', failed: '0' } },
			{ key: 'page.export.progressDone', params: { done: '3', total: '3', failed: '0', seconds: '1.3', folder: '/out' } }
		]);
		expect(s.unlisten).toHaveBeenCalled();
		expect(s.run.exporting).toBe(false);
	});

	it('a cancelled folder picker leaves the dialog open with the same choices, and a second click works', async () => {
		const s = setup({ folder: null });
		s.run.show();
		s.run.size = 1024;
		await s.run.run();
		expect(s.run.open).toBe(true);
		expect(s.run.size).toBe(1024);
		expect(s.exportItems).not.toHaveBeenCalled();
		s.pickFolder.mockResolvedValueOnce('/again');
		const again = s.run.run();
		await settle();
		expect(s.exportItems).toHaveBeenCalledWith([3, 1, 2], '/again', 1024, 85, 'keep');
		s.finish([3, []]);
		await again;
	});

	it('without a desktop picker the folder is chosen in the page’s own tree; cancelling it leaves the dialog open', async () => {
		const s = setup({ folder: new Error('the folder picker needs the desktop window') });
		s.run.show();
		const cancelled = s.run.run();
		await settle();
		expect([s.choice.open, s.choice.title, s.run.open, s.run.exporting]).toEqual([true, 'page.export.folderTitle', true, true]);
		s.choice.cancel();
		await cancelled;
		expect([s.run.open, s.run.exporting]).toEqual([true, false]);
		expect(s.exportItems).not.toHaveBeenCalled();
		const chosen = s.run.run();
		await settle();
		s.choice.tree!.select('/');
		s.choice.confirm();
		await settle();
		expect(s.exportItems).toHaveBeenCalledWith([3, 1, 2], '/', 0, 85, 'keep');
		expect(s.statuses).not.toContainEqual(expect.objectContaining({ key: 'page.export.failed' }));
		s.finish([3, []]);
		await chosen;
	});

	it('a second export cannot start, nor the dialog open, while the first runs', async () => {
		const s = setup();
		s.run.show();
		const first = s.run.run();
		await settle();
		expect(s.run.show()).toBe(false);
		await s.run.run();
		expect(s.exportItems).toHaveBeenCalledTimes(1);
		s.finish([3, []]);
		await first;
		expect(s.run.show()).toBe(true);
	});

	it('a failed flush of the viewer ends the run with the failure', async () => {
		const s = setup({ flush: () => Promise.reject(new Error('could not save')) });
		s.run.show();
		await s.run.run();
		expect(s.pickFolder).not.toHaveBeenCalled();
		expect(s.run.open).toBe(false);
		expect(s.statuses).toEqual([{ key: 'page.export.failed', params: { error: 'could not save' } }]);
	});

	it('nothing opens without a selection', () => {
		expect(setup({ ids: [] }).run.show()).toBe(false);
	});

	it('two failures in Japanese join with "、"', () => {
		expect(exportDoneMessage(1, 3, ['a.jpg: 読めません', 'b.mp4: 失敗'], 2.04, '/out', 'ja')).toEqual({
			key: 'page.export.progressDone',
			params: { done: '1', total: '3', failed: '2', seconds: '2.0', folder: '/out' },
			then: { key: 'page.export.failures', params: { files: 'a.jpg: 読めません、b.mp4: 失敗' } }
		});
		expect(exportDoneMessage(1, 3, ['a', 'b'], 1, '/o', 'en').then).toEqual({ key: 'page.export.failures', params: { files: 'a, b' } });
	});
});

// Finishing the setup wizard and following the first import: the roots it makes, what
// it saves and in which order, the completion of finished roots, the resume offer, and
// the first-scan tag suggestions with their model preparation.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AutoTagStatus, RootSetting } from '$lib/backend-types';
import { fakeTimers, useFakeClock } from '$lib/library/fake-timers';
import type { Message } from '$lib/library/library-state.svelte';
import { cloneOptions, defaultOptions, readOptions, type AppOptions } from '$lib/options';
import { FirstScanFlow } from './first-scan.svelte';
import { autoTagsApply, finishSetup, type SetupFinishDeps } from './setup-finish';

const S = (path: string, policy: RootSetting['policy']): RootSetting => ({ path, policy });

const idleStatus: AutoTagStatus = {
	ready: false, preparing: false, running: false, queued: false, done: 0, total: 0, failed: 0, skipped: 0, not_image: 0,
	current_file: null, message: null, device: null, prepare_stage: null, prepare_done: null, prepare_total: null, prepare_unit: null
};

// The back end's options store and the commands the flows call, recorded in order.
function backend() {
	let stored = cloneOptions(defaultOptions);
	const log: string[] = [];
	const take = (o: unknown) => {
		const r = readOptions(o);
		if (!r.ok) throw r.error;
		return r.options;
	};
	const commands = {
		getAppOptions: vi.fn(async () => ({ options: cloneOptions(stored), warning: null, setup_explicitly_completed: stored.setup_started && stored.setup_completed })),
		setAppOptions: vi.fn(async (o: AppOptions, extra: { deferRescan?: boolean } = {}) => {
			log.push(`set ${extra.deferRescan ? 'deferred ' : ''}pending=[${o.setup_pending_roots}] completed=${o.setup_completed} tags=[${o.auto_tag_pending_roots}]`);
			stored = cloneOptions(o);
			return cloneOptions(stored);
		}),
		applyFolderManager: vi.fn(async (s: RootSetting[], flags: object = {}): Promise<null> => (log.push(`apply ${s.map((x) => x.path)} ${JSON.stringify(flags)}`), null)),
		fastIndexSupported: vi.fn(async (p: string) => p.startsWith('/ntfs')),
		setFastIndexEnabled: vi.fn(async (enabled: boolean, flags: object = {}) => (log.push(`fast ${enabled} ${JSON.stringify(flags)}`), { available: true, enabled, enabling: false, message: null })),
		retrySetupScans: vi.fn(async (paths: string[]): Promise<null> => (log.push(`retry ${paths}`), null)),
		photoIdsUnderRoots: vi.fn(async (_paths: string[]) => [1, 2, 3]),
		autoTagStatus: vi.fn(async (): Promise<AutoTagStatus> => ({ ...idleStatus, ready: true })),
		prepareAutoTagModel: vi.fn(async (): Promise<null> => null),
		startAutoTagScan: vi.fn(async (_ids: number[]): Promise<null> => null),
		stopAutoTagScan: vi.fn(async (): Promise<null> => null),
		autoTagCounts: vi.fn(async (_ids: number[]) => ({ suggested: 2, accepted: 0, rejected: 0, completed: 3, error: 0 }))
	};
	return { commands, log, take, stored: () => stored, setStored: (o: AppOptions) => (stored = o) };
}

function finishDeps(b: ReturnType<typeof backend>) {
	const status: Message[] = [];
	const locales: string[] = [];
	const started: string[][] = [];
	const failed: [string[], string][] = [];
	const flow = { prepareModel: vi.fn(), scanStarted: vi.fn() };
	const importing = { running: true };
	const deps: SetupFinishDeps = {
		commands: b.commands,
		takeOptions: b.take,
		setLocale: (l) => locales.push(l),
		setStatus: (m) => status.push(m),
		translate: (k) => k,
		shownError: (e) => String(e),
		importStarted: (r) => started.push(r),
		importFailed: (r, e) => failed.push([r, e]),
		importRunning: () => importing.running,
		...flow
	};
	return { deps, status, locales, started, failed, flow, importing };
}

describe('finishing the wizard without a scan', () => {
	it('without folders: one save that completes the setup', async () => {
		const b = backend();
		const f = finishDeps(b);
		await finishSetup(f.deps, { ...cloneOptions(defaultOptions), locale: 'en' }, null, false);
		expect(b.log).toEqual(['set deferred pending=[] completed=true tags=[]']);
		expect(b.stored()).toMatchObject({ setup_started: true, setup_completed: true, locale: 'en' });
		expect(f.locales).toEqual(['en']);
		expect(f.status).toEqual([{ key: 'page.setup.saved' }]);
	});

	it('with folders: saved incomplete, the folders applied without a scan, then completed', async () => {
		const b = backend();
		const f = finishDeps(b);
		await finishSetup(f.deps, cloneOptions(defaultOptions), [S('/p', 'always')], false);
		expect(b.log).toEqual(['set deferred pending=[] completed=false tags=[]', 'apply /p {"deferScan":true}', 'set deferred pending=[] completed=true tags=[]']);
		expect(f.status).toEqual([{ key: 'page.setup.deferred' }]);
		expect(f.started).toEqual([]);
	});

	it('only exclusions: "excluded" is the message and no tags are asked for', async () => {
		const b = backend();
		const f = finishDeps(b);
		await finishSetup(f.deps, { ...cloneOptions(defaultOptions), auto_tag_on_first_scan: true }, [S('/p', 'excluded')], false);
		expect(b.stored().auto_tag_on_first_scan).toBe(false);
		expect(f.status).toEqual([{ key: 'page.setup.excluded' }]);
	});
});

describe('finishing the wizard with a scan', () => {
	it('saves the pending roots, starts the import of each root once and says how many', async () => {
		const b = backend();
		const f = finishDeps(b);
		const settings = [S('/m/a', 'always'), S('/m/b', 'once'), S('/m/a/', 'once'), S('/m/b/x', 'excluded')];
		await finishSetup(f.deps, cloneOptions(defaultOptions), settings, true);
		expect(b.log).toEqual(['set deferred pending=[/m/a/,/m/b] completed=false tags=[]', `apply /m/a,/m/b,/m/a/,/m/b/x {"forceScan":true}`]);
		expect(f.started).toEqual([['/m/a/', '/m/b']]);
		expect(f.flow.scanStarted).toHaveBeenCalledWith(['/m/a/', '/m/b']);
		expect(f.status).toEqual([{ key: 'page.setup.scanStarted', params: { count: 2 } }]);
		expect(f.flow.prepareModel).not.toHaveBeenCalled();
	});

	it('a folder imported before the back end replied leaves no word of a start in the status line', async () => {
		const b = backend();
		const f = finishDeps(b);
		// The finished scan's event came in while the apply was still on its way back.
		b.commands.applyFolderManager.mockImplementationOnce(async () => ((f.importing.running = false), null));
		await finishSetup(f.deps, cloneOptions(defaultOptions), [S('/m/a', 'once')], true);
		expect(f.flow.scanStarted).toHaveBeenCalledWith(['/m/a']);
		expect(f.status).toEqual([]);
	});

	it.each([
		['no folder list', null, 'page.setup.missingSettings'],
		['every folder excluded', [S('/m/a', 'excluded')], 'page.setup.noTargets']
	])('%s: refused, nothing saved', async (_, settings, reason) => {
		const b = backend();
		const f = finishDeps(b);
		await expect(finishSetup(f.deps, cloneOptions(defaultOptions), settings, true)).rejects.toBe(reason);
		expect(b.log).toEqual([]);
	});

	it('tags asked for with pictures: pending tag roots saved and the model prepared in the background', async () => {
		const b = backend();
		const f = finishDeps(b);
		await finishSetup(f.deps, { ...cloneOptions(defaultOptions), auto_tag_on_first_scan: true }, [S('/m/a', 'once')], true);
		expect(b.stored().auto_tag_pending_roots).toEqual(['/m/a']);
		expect(f.flow.prepareModel).toHaveBeenCalledOnce();
	});

	it('the fast index: enabled when a root is supported, else switched off with a note', async () => {
		const b = backend();
		const f = finishDeps(b);
		await finishSetup(f.deps, { ...cloneOptions(defaultOptions), fast_index_preferred: true }, [S('/ntfs/a', 'once'), S('/m/b', 'once')], true);
		expect(b.log[1]).toBe('fast true {"deferScan":true}');
		const none = backend();
		const g = finishDeps(none);
		none.commands.fastIndexSupported.mockRejectedValue('`fast_index_supported` is not available in this build');
		await finishSetup(g.deps, { ...cloneOptions(defaultOptions), fast_index_preferred: true }, [S('/ntfs/a', 'once')], true);
		expect(none.stored().fast_index_preferred).toBe(false);
		expect(g.status).toEqual([{ key: 'page.setup.fastUnsupported' }]);
	});

	it('a refused start ends the import with the reason and fails the routine', async () => {
		const b = backend();
		const f = finishDeps(b);
		b.commands.applyFolderManager.mockRejectedValueOnce('The app is preparing to close.');
		await expect(finishSetup(f.deps, cloneOptions(defaultOptions), [S('/m/a', 'once')], true)).rejects.toBe('The app is preparing to close.');
		expect(f.failed).toEqual([[['/m/a'], 'The app is preparing to close.']]);
		expect(f.flow.scanStarted).not.toHaveBeenCalled();
	});

	it.each([
		['the defaults, asked for', { auto_tag_on_first_scan: true }, true],
		['not asked for', {}, false],
		['pictures off', { auto_tag_on_first_scan: true, scan_photos: false }, false]
	])('tags apply: %s', (_, change, expected) => {
		expect(autoTagsApply({ ...cloneOptions(defaultOptions), ...change })).toBe(expected);
	});

	it('tags do not apply when only video types are on', () => {
		const o = cloneOptions(defaultOptions);
		o.auto_tag_on_first_scan = true;
		for (const k of Object.keys(o.formats) as (keyof typeof o.formats)[]) o.formats[k] = ['video', 'mp4'].includes(k);
		expect(autoTagsApply(o)).toBe(false);
	});
});

function flowFor(b: ReturnType<typeof backend>) {
	const results = new Map<string, string | null>();
	const warnings: unknown[] = [];
	let options = b.stored();
	const flow = new FirstScanFlow({
		commands: b.commands,
		options: () => options,
		takeOptions: (o) => (options = b.take(o)),
		results,
		timers: fakeTimers,
		shownError: (e) => String(e),
		setSettingsWarning: (t) => warnings.push(t),
		translate: (k, p) => (p ? `${k} ${JSON.stringify(p)}` : k)
	});
	return { flow, results, warnings, options: () => options };
}

describe('completing finished roots', () => {
	beforeEach(useFakeClock);
	afterEach(() => vi.useRealTimers());

	it('one root failing and one succeeding: resumable with the failed root, the setup stays incomplete', async () => {
		const b = backend();
		b.setStored({ ...cloneOptions(defaultOptions), setup_started: true, setup_pending_roots: ['/m/a', '/m/b'] });
		const { flow } = flowFor(b);
		flow.rootFinished('/m/a', 'disk gone');
		flow.rootFinished('/m/b/', null);
		await flow.idle;
		expect(b.stored().setup_pending_roots).toEqual(['/m/a']);
		expect(b.stored().setup_completed).toBe(false);
		expect(flow.resumeRoots).toEqual(['/m/a']);
		expect(flow.resumable).toBe(true);
		expect(flow.stage).toBe('error');
		expect(flow.notice(null, false)).toEqual({
			title: 'page.setup.resumeAvailable',
			text: { key: 'page.setup.scanFailed', params: { error: 'disk gone' } },
			button: { label: 'page.setup.resume', action: 'resume', disabled: false }
		});
		await flow.resume();
		expect(b.log.at(-1)).toBe('retry /m/a');
		expect(flow.stage).toBe('scanning');
	});

	it('the last root done completes the setup; a root that is not pending changes nothing', async () => {
		const b = backend();
		b.setStored({ ...cloneOptions(defaultOptions), setup_started: true, setup_pending_roots: ['/m/a'] });
		const { flow } = flowFor(b);
		flow.rootFinished('/elsewhere', null);
		flow.rootFinished('/m/a', null);
		await flow.idle;
		expect(b.log).toEqual(['set deferred pending=[] completed=true tags=[]']);
		expect(flow.notice(null, false)).toEqual({ title: 'page.setup.folderDone', text: { key: 'page.setup.done' }, button: null });
	});

	it('a failed completion is a settings warning', async () => {
		const b = backend();
		b.setStored({ ...cloneOptions(defaultOptions), setup_pending_roots: ['/m/a'] });
		b.commands.setAppOptions.mockRejectedValueOnce('disk full');
		const { flow, warnings } = flowFor(b);
		flow.rootFinished('/m/a', null);
		await flow.idle;
		expect(warnings).toEqual([{ key: 'page.setup.stateSaveFailed', params: { error: 'disk full' } }]);
	});

	it('at start: recorded results complete the roots, otherwise a resume is offered', async () => {
		const b = backend();
		const pending = { ...cloneOptions(defaultOptions), setup_pending_roots: ['/m/a', '/m/b'] };
		b.setStored(pending);
		const { flow, results } = flowFor(b);
		results.set('/m/a', null);
		flow.resumeAtStart(pending);
		expect(flow.message).toEqual({ key: 'page.setup.pendingReview' });
		expect(flow.resumable).toBe(true);
		results.set('/m/b', null);
		const again = flowFor(b);
		again.results.set('/m/a', null).set('/m/b', null);
		again.flow.resumeAtStart(pending);
		await again.flow.idle;
		expect(b.stored().setup_completed).toBe(true);
		const tags = flowFor(b);
		tags.flow.resumeAtStart({ ...cloneOptions(defaultOptions), auto_tag_pending_roots: ['/m/a'] });
		expect([tags.flow.stage, tags.flow.message, tags.flow.resumable]).toEqual(['error', { key: 'page.setup.retryAutoTags' }, false]);
	});
});

describe('first-scan tag suggestions', () => {
	beforeEach(useFakeClock);
	afterEach(() => vi.useRealTimers());

	it('roots without photos end "done" with no photos, and the pending tag roots are cleared', async () => {
		const b = backend();
		b.setStored({ ...cloneOptions(defaultOptions), auto_tag_pending_roots: ['/m/a'] });
		b.commands.photoIdsUnderRoots.mockResolvedValueOnce([]);
		const { flow } = flowFor(b);
		await flow.runAutoTags(false);
		expect([flow.stage, flow.noPhotos, flow.message]).toEqual(['done', true, { key: 'page.setup.autoTagNoPhotos' }]);
		expect(b.stored().auto_tag_pending_roots).toEqual([]);
		expect(flow.notice(null, true)?.title).toBe('page.setup.tagsNone');
	});

	it('a ready model: the scan runs with progress, ends "done", clears the roots and offers the review', async () => {
		const b = backend();
		b.setStored({ ...cloneOptions(defaultOptions), auto_tag_pending_roots: ['/m/a'] });
		b.commands.autoTagStatus
			.mockResolvedValueOnce({ ...idleStatus, ready: true })
			.mockResolvedValueOnce({ ...idleStatus, ready: true, running: true, done: 1, total: 3, current_file: 'a.jpg' })
			.mockResolvedValue({ ...idleStatus, ready: true, done: 3, total: 3 });
		const { flow } = flowFor(b);
		const run = flow.runAutoTags(false);
		await vi.advanceTimersByTimeAsync(0);
		expect(flow.stage).toBe('scanning');
		expect(flow.message).toEqual({ key: 'page.setup.photosScanningCurrent', params: { filename: 'a.jpg', done: 1, total: 3 } });
		expect(flow.notice(null, true)?.button).toEqual({ label: 'page.stop', action: 'stop', disabled: false });
		await vi.advanceTimersByTimeAsync(1000);
		await run;
		expect(b.commands.startAutoTagScan).toHaveBeenCalledWith([1, 2, 3]);
		expect([flow.stage, flow.message]).toEqual(['done', { key: 'page.setup.suggestionsReady' }]);
		expect(b.stored().auto_tag_pending_roots).toEqual([]);
		expect(b.stored().auto_tag_review_roots).toEqual(['/m/a']);
		expect(flow.notice(null, true)).toMatchObject({ title: 'page.setup.tagsReady', button: { action: 'review' } });
		expect(flow.notice(null, false)?.button).toBeNull();
	});

	it('the offer to review outlasts the page: made again at the next start until no suggestion is left or it is dismissed', async () => {
		const b = backend();
		b.setStored({ ...cloneOptions(defaultOptions), auto_tag_review_roots: ['/m/a'] });
		const { flow } = flowFor(b);
		flow.resumeAtStart(b.stored());
		await vi.advanceTimersByTimeAsync(0);
		expect(b.commands.photoIdsUnderRoots).toHaveBeenCalledWith(['/m/a']);
		expect(flow.photoIds).toEqual([1, 2, 3]);
		expect(flow.notice(null, true)).toMatchObject({ title: 'page.setup.tagsReady', button: { label: 'page.setup.reviewTags', action: 'review' } });

		// The review closed with suggestions left keeps the offer; with none left it ends.
		await flow.reviewClosed();
		expect(flow.stage).toBe('done');
		expect(b.stored().auto_tag_review_roots).toEqual(['/m/a']);
		b.commands.autoTagCounts.mockResolvedValueOnce({ suggested: 0, accepted: 2, rejected: 1, completed: 3, error: 0 });
		await flow.reviewClosed();
		expect(flow.notice(null, true)).toBeNull();
		expect(b.stored().auto_tag_review_roots).toEqual([]);

		// Dismissed, it is not made again.
		b.setStored({ ...cloneOptions(defaultOptions), auto_tag_review_roots: ['/m/a'] });
		const next = flowFor(b);
		next.flow.resumeAtStart(b.stored());
		await vi.advanceTimersByTimeAsync(0);
		expect(next.flow.stage).toBe('done');
		next.flow.dismiss();
		await vi.advanceTimersByTimeAsync(0);
		expect(b.stored().auto_tag_review_roots).toEqual([]);

		// Suggestions reviewed elsewhere, or photos gone, end it at the start without a word.
		for (const [ids, suggested] of [[[], 0], [[1], 0]] as const) {
			b.setStored({ ...cloneOptions(defaultOptions), auto_tag_review_roots: ['/m/a'] });
			b.commands.photoIdsUnderRoots.mockResolvedValueOnce([...ids]);
			b.commands.autoTagCounts.mockResolvedValueOnce({ suggested, accepted: 0, rejected: 0, completed: 1, error: 0 });
			const quiet = flowFor(b);
			quiet.flow.resumeAtStart(b.stored());
			await vi.advanceTimersByTimeAsync(0);
			expect(quiet.flow.notice(null, true)).toBeNull();
			expect(b.stored().auto_tag_review_roots).toEqual([]);
			expect(quiet.warnings).toEqual([]);
		}
	});

	it('a scan command that is not in this build ends in "error" with Retry, never a raw answer in the title', async () => {
		const b = backend();
		b.setStored({ ...cloneOptions(defaultOptions), auto_tag_pending_roots: ['/m/a'] });
		b.commands.startAutoTagScan.mockRejectedValue('Not available in this build.');
		const { flow } = flowFor(b);
		await flow.runAutoTags(false);
		expect(flow.notice(null, true)).toEqual({
			title: 'page.setup.tagsFailed',
			text: { text: 'Not available in this build.' },
			button: { label: 'page.setup.retryTags', action: 'retryTags', disabled: false }
		});
		expect(b.stored().auto_tag_pending_roots).toEqual(['/m/a']);
	});

	it('stopping during the poll: "stopped", and the stopped run’s late replies change nothing', async () => {
		const b = backend();
		b.setStored({ ...cloneOptions(defaultOptions), auto_tag_pending_roots: ['/m/a'] });
		b.commands.autoTagStatus.mockResolvedValueOnce({ ...idleStatus, ready: true }).mockResolvedValue({ ...idleStatus, ready: true, running: true, done: 1, total: 3 });
		const { flow } = flowFor(b);
		const run = flow.runAutoTags(false);
		await vi.advanceTimersByTimeAsync(0);
		expect(flow.stage).toBe('scanning');
		flow.stop();
		expect(b.commands.stopAutoTagScan).toHaveBeenCalled();
		await vi.advanceTimersByTimeAsync(3000);
		await run;
		expect([flow.stage, flow.message, flow.busy]).toEqual(['error', { key: 'page.setup.stopped' }, false]);
	});

	it('closing the page mid-run and mid-preparation: their late replies change nothing and the polls end', async () => {
		const b = backend();
		b.setStored({ ...cloneOptions(defaultOptions), auto_tag_pending_roots: ['/m/a'] });
		b.commands.autoTagStatus.mockResolvedValueOnce({ ...idleStatus, ready: true }).mockResolvedValue({ ...idleStatus, running: true, done: 1, total: 3 });
		const { flow } = flowFor(b);
		const run = flow.runAutoTags(false);
		await vi.advanceTimersByTimeAsync(0);
		const prep = flow.prepareModel();
		await vi.advanceTimersByTimeAsync(0);
		const shown = () => [flow.stage, flow.message, flow.busy, flow.preparing, flow.prepError, flow.prepMessage];
		const before = shown();
		expect(before.slice(0, 4)).toEqual(['scanning', { key: 'page.setup.photosScanning', params: { done: 1, total: 3 } }, true, true]);
		const asked = b.commands.autoTagStatus.mock.calls.length;
		flow.close();
		b.commands.autoTagStatus.mockResolvedValue({ ...idleStatus, ready: true, done: 3, total: 3 });
		await vi.advanceTimersByTimeAsync(3000);
		await Promise.all([run, prep]);
		expect(shown()).toEqual(before);
		expect(b.commands.autoTagStatus).toHaveBeenCalledTimes(asked);
		expect(b.stored().auto_tag_pending_roots).toEqual(['/m/a']);
	});

	it('a stop the back end refuses says why instead of "stopped"', async () => {
		const b = backend();
		b.commands.stopAutoTagScan.mockRejectedValueOnce('the worker does not answer');
		const { flow } = flowFor(b);
		flow.stop();
		await vi.advanceTimersByTimeAsync(0);
		expect([flow.stage, flow.message]).toEqual(['error', { text: 'the worker does not answer' }]);
	});

	it('a model being prepared: the run waits for it, then scans', async () => {
		const b = backend();
		b.setStored({ ...cloneOptions(defaultOptions), auto_tag_pending_roots: ['/m/a'] });
		b.commands.autoTagStatus
			.mockResolvedValueOnce({ ...idleStatus, preparing: true, message: 'Downloading the model…' })
			.mockResolvedValueOnce({ ...idleStatus, preparing: true, message: 'Downloading the model…' })
			.mockResolvedValue({ ...idleStatus, ready: true });
		const { flow } = flowFor(b);
		const run = flow.runAutoTags(false);
		await vi.advanceTimersByTimeAsync(0);
		expect([flow.stage, flow.message]).toEqual(['preparing', { status: true }]);
		expect(flow.notice({ ...idleStatus, message: 'Downloading the model…' }, true)?.text).toEqual({ text: 'Downloading the model…' });
		expect(b.commands.prepareAutoTagModel).not.toHaveBeenCalled();
		await vi.advanceTimersByTimeAsync(2000);
		await run;
		expect(b.commands.startAutoTagScan).toHaveBeenCalled();
		expect(flow.stage).toBe('done');
	});

	it('the model preparation: starts it when idle, follows its message, and a failure offers a retry', async () => {
		const b = backend();
		b.commands.autoTagStatus
			.mockResolvedValueOnce({ ...idleStatus })
			.mockResolvedValueOnce({ ...idleStatus, preparing: true, message: 'Installing packages…' })
			.mockResolvedValue({ ...idleStatus, message: 'pip failed' });
		const { flow } = flowFor(b);
		const prep = flow.prepareModel();
		await vi.advanceTimersByTimeAsync(0);
		expect(b.commands.prepareAutoTagModel).toHaveBeenCalledOnce();
		expect(flow.prepMessage).toEqual({ status: true });
		expect(flow.notice(null, false)?.title).toBe('page.setup.preparingTags');
		// the status's own panel shows while the back end prepares
		expect(flow.notice({ ...idleStatus, preparing: true }, false)).toBeNull();
		await vi.advanceTimersByTimeAsync(1000);
		await prep;
		expect([flow.preparing, flow.prepError, flow.prepMessage]).toEqual([false, 'pip failed', { status: true, prefix: 'page.setup.modelFailed' }]);
		expect(flow.notice({ ...idleStatus, message: 'pip failed' }, false)).toEqual({
			title: 'page.setup.tagsFailed',
			text: { text: 'page.setup.modelFailed: pip failed' },
			button: { label: 'page.setup.retryTags', action: 'retryModel', disabled: false }
		});
		flow.dismiss();
		expect(flow.notice(null, false)).toBeNull();
	});

	it('a run in which some photos could not be analysed has finished: "done", the roots cleared, the review offered', async () => {
		const b = backend();
		b.setStored({ ...cloneOptions(defaultOptions), auto_tag_pending_roots: ['/m/a'] });
		const summary = { ...idleStatus, ready: true, done: 3, total: 3, failed: 1, message: '1 photo could not be analysed' };
		b.commands.autoTagStatus.mockResolvedValueOnce({ ...idleStatus, ready: true }).mockResolvedValue(summary);
		const { flow } = flowFor(b);
		await flow.runAutoTags(false);
		expect([flow.stage, flow.message]).toEqual(['done', { status: true }]);
		expect(b.stored().auto_tag_pending_roots).toEqual([]);
		expect(flow.notice(summary, true)).toEqual({
			title: 'page.setup.tagsReady',
			text: { text: '1 photo could not be analysed' },
			button: { label: 'page.setup.reviewTags', action: 'review', disabled: false }
		});
		// Nothing is pending at the next start.
		flow.resumeAtStart(b.stored());
		expect(flow.stage).toBe('done');
	});

	it('a run that broke off before its last photo can be retried and keeps its roots', async () => {
		const b = backend();
		b.setStored({ ...cloneOptions(defaultOptions), auto_tag_pending_roots: ['/m/a'] });
		const broken = { ...idleStatus, ready: true, done: 1, total: 3, failed: 1, message: 'the worker ended' };
		b.commands.autoTagStatus.mockResolvedValueOnce({ ...idleStatus, ready: true }).mockResolvedValue(broken);
		const { flow } = flowFor(b);
		await flow.runAutoTags(false);
		expect(flow.stage).toBe('error');
		expect(b.stored().auto_tag_pending_roots).toEqual(['/m/a']);
		expect(flow.notice(broken, true)?.button).toEqual({ label: 'page.setup.retryTags', action: 'retryTags', disabled: false });
	});

	it('texts that come from the auto-tag status are shown as the status says them now (its language)', async () => {
		const b = backend();
		b.setStored({ ...cloneOptions(defaultOptions), auto_tag_pending_roots: ['/m/a'] });
		const failed = { ...idleStatus, ready: false, failed: 1, prepare_stage: 'failed', message: 'モデルがありません' };
		b.commands.autoTagStatus.mockResolvedValue(failed);
		const { flow } = flowFor(b);
		flow.prepError = 'モデルがありません';
		await flow.runAutoTags(false);
		expect(flow.stage).toBe('error');
		expect(flow.notice(failed, true)?.text).toEqual({ text: 'モデルがありません' });
		expect(flow.notice({ ...failed, message: 'No model is installed' }, true)?.text).toEqual({ text: 'No model is installed' });
		// A page status that lags behind what the flow saw does not stand in for it.
		expect(flow.notice({ ...failed, prepare_stage: 'complete', failed: 0, message: 'Model setup is complete' }, true)?.text).toEqual({
			text: 'モデルがありません'
		});
	});
});

// The update policy on the page: manual and silent checks (and a build without the
// updater), the schedule from the stored last check, the automatic download only when
// the page is idle, cancel, the restart, and the download bar.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UpdateStatus } from '$lib/backend-types';
import { fakeTimers, useFakeClock } from '$lib/library/fake-timers';
import type { Message } from '$lib/library/library-state.svelte';
import type { UpdatePolicy } from '$lib/options';
import { DAY_MS, downloadPercent, FIRST_CHECK_MS, LAST_CHECK_KEY, pageIdle, UpdateFlow } from './update-flow.svelte';
import { PAGE_VERSION, UpdateState, type UpdateStorage } from './update-state.svelte';

beforeEach(useFakeClock);
afterEach(() => vi.useRealTimers());

const status = (phase: UpdateStatus['phase'], over: Partial<UpdateStatus> = {}): UpdateStatus => ({
	phase, currentVersion: PAGE_VERSION, version: phase === 'idle' ? null : '2.0.0', notes: null, downloadedBytes: 0, totalBytes: null, error: null, ...over
});

function setup(policy: UpdatePolicy = 'automatic', stored: Record<string, string> = {}) {
	const data = { ...stored };
	const storage: UpdateStorage = { getItem: (k) => data[k] ?? null, setItem: (k, v) => void (data[k] = v), removeItem: (k) => void delete data[k] };
	const state = new UpdateState({ installUpdate: async () => null }, () => storage);
	const messages: Message[] = [];
	let current = policy;
	const commands = {
		checkUpdate: vi.fn(async () => status('available')),
		downloadUpdate: vi.fn(async (): Promise<null> => null),
		cancelUpdateDownload: vi.fn(async (): Promise<null> => null),
		prepareUpdateInstall: vi.fn(async (): Promise<null> => null),
		updateStatus: vi.fn(async () => status('available'))
	};
	const flow = new UpdateFlow({
		state,
		commands,
		storage: () => storage,
		timers: fakeTimers,
		clock: () => Date.now(),
		policy: () => current,
		setStatus: (m) => messages.push(m),
		shownError: (e) => (String(e).endsWith('is not available in this build') ? 'Not available in this build.' : String(e))
	});
	return { flow, state, commands, data, messages, setPolicy: (p: UpdatePolicy) => (current = p) };
}

describe('checks', () => {
	it('a manual check that finds nothing says the app is current and stores the time', async () => {
		const { flow, commands, data, messages } = setup();
		commands.checkUpdate.mockResolvedValueOnce(status('idle'));
		await flow.check(true);
		expect(messages).toEqual([{ key: 'page.update.current' }]);
		expect(data[LAST_CHECK_KEY]).toBe(String(Date.now()));
		expect(flow.lastCheck).toBe(Date.now());
	});

	it('a silent check asks the back end to keep its failure to itself, and says nothing: no notice, no status line, no error phase', async () => {
		const { flow, commands, state, messages } = setup();
		commands.checkUpdate.mockRejectedValueOnce('Update manifest request failed: Failed to connect');
		vi.spyOn(console, 'warn').mockImplementation(() => {});
		await flow.check(false);
		expect(commands.checkUpdate).toHaveBeenCalledWith(true);
		expect(state.status.phase).toBe('idle');
		expect(state.status.error).toBeNull();
		expect(flow.noticeShown).toBe(false);
		expect(messages).toEqual([]);
		expect(flow.lastCheck).toBeNull();
	});

	it('a manual check that fails is the "error" phase and says why, in the page language', async () => {
		const { flow, commands, state, messages } = setup();
		commands.checkUpdate.mockRejectedValueOnce('network down');
		await flow.check(true);
		expect(commands.checkUpdate).toHaveBeenCalledWith(false);
		expect(state.status).toMatchObject({ phase: 'error', error: 'network down' });
		expect(messages).toEqual([{ key: 'page.update.checkFailed', params: { error: 'network down' } }]);
		expect(flow.noticeShown).toBe(true);
		flow.dismissError();
		expect(flow.noticeShown).toBe(false);
	});

	it('without the updater: a silent check shows nothing, a manual one says so without the raw answer', async () => {
		const { flow, commands, state, messages } = setup();
		commands.checkUpdate.mockRejectedValue('`check_update` is not available in this build');
		await flow.check(false);
		expect(state.status.phase).toBe('idle');
		expect(flow.noticeShown).toBe(false);
		expect(messages).toEqual([]);
		await flow.check(true);
		expect(messages).toEqual([{ key: 'page.update.checkFailed', params: { error: 'Not available in this build.' } }]);
		expect(state.status.phase).toBe('idle');
	});

	it('no check while checking or downloading', async () => {
		const { flow, commands, state } = setup();
		state.set(status('downloading'));
		await flow.check(true);
		expect(commands.checkUpdate).not.toHaveBeenCalled();
	});
});

describe('the schedule', () => {
	it('with a check 23 hours ago the first silent check comes an hour after start, then daily', async () => {
		vi.setSystemTime(Date.UTC(2025, 0, 1));
		const { flow, commands } = setup('notify', { [LAST_CHECK_KEY]: String(Date.now() - 23 * 3600 * 1000) });
		flow.readLastCheck();
		flow.startSchedule();
		await vi.advanceTimersByTimeAsync(3600 * 1000 - 1);
		expect(commands.checkUpdate).not.toHaveBeenCalled();
		await vi.advanceTimersByTimeAsync(1);
		expect(commands.checkUpdate).toHaveBeenCalledTimes(1);
		await vi.advanceTimersByTimeAsync(DAY_MS);
		expect(commands.checkUpdate).toHaveBeenCalledTimes(2);
		flow.close();
	});

	it('without a stored check, 30 s after start; none under "manual"; a check is skipped once the policy became manual', async () => {
		const { flow, commands, setPolicy } = setup('automatic', { [LAST_CHECK_KEY]: 'nonsense' });
		flow.readLastCheck();
		expect(flow.lastCheck).toBeNull();
		flow.startSchedule();
		await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS);
		expect(commands.checkUpdate).toHaveBeenCalledTimes(1);
		setPolicy('manual');
		await vi.advanceTimersByTimeAsync(DAY_MS);
		expect(commands.checkUpdate).toHaveBeenCalledTimes(1);
		flow.close();
		const manual = setup('manual');
		manual.flow.startSchedule();
		await vi.advanceTimersByTimeAsync(2 * DAY_MS);
		expect(manual.commands.checkUpdate).not.toHaveBeenCalled();
		manual.flow.policyChanged('manual', 'notify');
		expect(manual.commands.checkUpdate).toHaveBeenCalledOnce();
	});
});

describe('download, cancel and restart', () => {
	it('an available update downloads by itself only under "automatic" and once the page is idle', async () => {
		const { flow, commands, state, setPolicy } = setup('automatic');
		state.set(status('available'));
		flow.autoDownload(false);
		expect(commands.downloadUpdate).not.toHaveBeenCalled();
		setPolicy('notify');
		flow.autoDownload(true);
		expect(commands.downloadUpdate).not.toHaveBeenCalled();
		setPolicy('automatic');
		flow.autoDownload(true);
		flow.autoDownload(true);
		await vi.advanceTimersByTimeAsync(0);
		expect(commands.downloadUpdate).toHaveBeenCalledOnce();
		expect(state.status).toMatchObject({ phase: 'downloading', downloadedBytes: 0, totalBytes: null });
	});

	it.each([
		[{}, true],
		[{ exporting: true }, false],
		[{ importing: true }, false],
		[{ autoTags: { running: true, preparing: false } }, false],
		[{ autoTags: { running: false, preparing: true } }, false],
		[{ faceScanRunning: true }, false]
	])('the page counts as idle for a download with %o: %s', (work, idle) => {
		expect(pageIdle({ exporting: false, importing: false, autoTags: { running: false, preparing: false }, faceScanRunning: false, ...work })).toBe(idle);
	});

	it('cancel takes the back end’s status; restart saves the viewer first, then asks to install', async () => {
		const { flow, commands, state, messages } = setup();
		state.set(status('downloading'));
		await flow.cancel();
		expect(state.status.phase).toBe('available');
		state.set(status('ready'));
		await flow.restart(true, async () => {});
		expect(commands.prepareUpdateInstall).not.toHaveBeenCalled();
		await flow.restart(false, async () => Promise.reject('disk full'));
		expect(messages).toEqual([{ key: 'page.msg.editSave', params: { error: 'disk full' } }]);
		await flow.restart(false, async () => {});
		expect(flow.phase).toBe('quiescing');
		expect(commands.prepareUpdateInstall).toHaveBeenCalledOnce();
	});

	it.each([
		[10, 100, 10],
		[150, 100, 100],
		[10, null, 35],
		[10, 0, 35]
	])('%i of %s bytes fills %i percent', (done, total, pct) => expect(downloadPercent(done, total)).toBe(pct));
});

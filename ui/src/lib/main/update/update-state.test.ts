// The update on the page: what the last update left to say at start, the download
// progress, and the hand-over to install with the expected version kept in storage.
import { describe, expect, it, vi } from 'vitest';
import type { UpdateStatus } from '$lib/backend-types';
import { EXPECTED_VERSION_KEY, PAGE_VERSION, takeUpdateOutcome, UpdateState, type UpdateStorage } from './update-state.svelte';

function memoryStorage(initial: Record<string, string> = {}): UpdateStorage & { data: Record<string, string> } {
	const data = { ...initial };
	return {
		data,
		getItem: (k) => data[k] ?? null,
		setItem: (k, v) => void (data[k] = v),
		removeItem: (k) => void delete data[k]
	};
}

const broken = (): UpdateStorage => {
	throw new Error('storage is disabled');
};

describe('takeUpdateOutcome', () => {
	it.each([
		['no update', {}, null],
		['the expected version runs', { [EXPECTED_VERSION_KEY]: PAGE_VERSION }, { key: 'page.update.applied', params: { version: PAGE_VERSION } }],
		['another version runs', { [EXPECTED_VERSION_KEY]: '9.9.9' }, { key: 'page.update.notApplied', params: { version: '9.9.9' } }],
		['an empty record', { [EXPECTED_VERSION_KEY]: '' }, { key: 'page.update.notApplied', params: { version: '' } }]
	])('%s', (_what, initial, outcome) => {
		const storage = memoryStorage(initial);
		expect(takeUpdateOutcome(() => storage)).toEqual(outcome);
		expect(storage.data).toEqual({});
	});

	it('says it once, and says nothing when storage cannot be used', () => {
		const storage = memoryStorage({ [EXPECTED_VERSION_KEY]: '2.0.0' });
		expect(takeUpdateOutcome(() => storage)).not.toBeNull();
		expect(takeUpdateOutcome(() => storage)).toBeNull();
		expect(takeUpdateOutcome(broken)).toBeNull();
	});
});

const ready: UpdateStatus = { phase: 'ready', currentVersion: PAGE_VERSION, version: '2.0.0', notes: null, downloadedBytes: 0, totalBytes: null, error: null };

describe('UpdateState', () => {
	it('follows the download', () => {
		const update = new UpdateState({ installUpdate: async () => null }, () => memoryStorage());
		update.progress([10, 100]);
		expect(update.status).toMatchObject({ phase: 'downloading', downloadedBytes: 10, totalBytes: 100 });
		update.progress('nonsense' as never);
		expect(update.status.downloadedBytes).toBe(10);
	});

	it('keeps the expected version while installing, and drops it when the install fails', async () => {
		const storage = memoryStorage();
		let fail: (e: unknown) => void = () => {};
		const installUpdate = vi.fn(() => new Promise<null>((_res, rej) => (fail = rej)));
		const update = new UpdateState({ installUpdate }, () => storage);
		update.set(ready);
		update.shutdownReady();
		expect(installUpdate).toHaveBeenCalled();
		expect(storage.data).toEqual({ [EXPECTED_VERSION_KEY]: '2.0.0' });
		fail('signature mismatch');
		await Promise.resolve();
		await Promise.resolve();
		expect(storage.data).toEqual({});
		expect(update.status).toMatchObject({ phase: 'error', error: 'signature mismatch' });
	});

	it('installs even when storage cannot be used', () => {
		const installUpdate = vi.fn(async () => null);
		const update = new UpdateState({ installUpdate }, broken);
		update.set(ready);
		update.shutdownReady();
		expect(installUpdate).toHaveBeenCalled();
	});
});

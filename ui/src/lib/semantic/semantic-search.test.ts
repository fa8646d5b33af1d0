// The visual search dialog against a scripted back end: readiness on opening, the preparation's
// polls, the search and its messages, the stop, and opening a result.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AutoTagStatus, SemanticHit } from '$lib/backend-types';
import { fakeTimers, useFakeClock } from '$lib/library/fake-timers';
import { PREPARE_POLL_MS, SemanticSearch, type SemanticMessage } from './semantic-search.svelte';

const status = (over: Partial<AutoTagStatus>) => ({ ready: true, preparing: false, running: false, message: null, ...over }) as AutoTagStatus;
const hit = (media_id: number): SemanticHit => ({ media_id, filename: `p${media_id}.jpg`, score: 0.9 });

function setup(statuses: AutoTagStatus[]) {
	const queue = [...statuses];
	const commands = {
		autoTagStatus: vi.fn(async () => queue.shift() ?? status({})),
		prepareAutoTagModel: vi.fn(async () => null),
		semanticSearch: vi.fn(async (): Promise<SemanticHit[]> => [hit(1), hit(2)]),
		stopAutoTagScan: vi.fn(async () => null)
	};
	const clearIncludeId = vi.fn();
	const openResult = vi.fn(async (): Promise<SemanticMessage | null> => null);
	const search = new SemanticSearch({ commands, timers: fakeTimers, clearIncludeId, openResult });
	return { search, commands, clearIncludeId, openResult };
}

beforeEach(useFakeClock);
afterEach(() => vi.useRealTimers());

describe('SemanticSearch', () => {
	it('tells on opening whether the model is missing, busy or ready, and offers its preparation only when it is missing', async () => {
		const cases: [AutoTagStatus | Error, boolean, SemanticMessage, boolean][] = [
			[status({ ready: false }), false, { key: 'page.semantic.modelMissing' }, false],
			[status({ running: true }), false, { key: 'page.semantic.autoTagBusy' }, true],
			[status({}), true, { key: 'page.semantic.modelInfo' }, true],
			[new Error('state missing'), false, { key: 'page.semantic.statusFailed', params: { error: 'state missing' } }, false]
		];
		for (const [reply, ready, message, modelReady] of cases) {
			const { search, commands } = setup([]);
			commands.autoTagStatus.mockImplementationOnce(async () => {
				if (reply instanceof Error) throw reply;
				return reply;
			});
			await search.show();
			expect(search.open).toBe(true);
			expect(search.ready).toBe(ready);
			expect(search.modelReady).toBe(modelReady);
			expect(search.message).toEqual(message);
		}
	});

	it('prepares the model, polling every 800 ms until it is ready or has failed', async () => {
		const { search, commands } = setup([status({ ready: false }), status({ ready: false, preparing: true }), status({ ready: true })]);
		await search.show();
		const prepared = search.prepare();
		expect(search.preparing).toBe(true);
		expect(search.message).toEqual({ key: 'page.semantic.preparing' });
		await vi.advanceTimersByTimeAsync(PREPARE_POLL_MS);
		await prepared;
		expect(commands.autoTagStatus).toHaveBeenCalledTimes(3);
		expect(search.ready).toBe(true);
		expect(search.modelReady).toBe(true);
		expect(search.preparing).toBe(false);
		expect(search.message).toEqual({ key: 'page.semantic.ready' });

		const failing = setup([status({ ready: false }), status({ ready: false, message: 'Python was not found' })]);
		await failing.search.show();
		await failing.search.prepare();
		expect(failing.search.message).toEqual({ text: 'Python was not found' });
		expect(failing.search.ready).toBe(false);
	});

	it('searches the trimmed query only when ready and idle, and counts what it found', async () => {
		const { search, commands, clearIncludeId } = setup([status({})]);
		await search.show();
		search.query = '   ';
		expect(search.canSearch).toBe(false);
		await search.search();
		expect(commands.semanticSearch).not.toHaveBeenCalled();
		search.query = '  a dog ';
		await search.search();
		expect(commands.semanticSearch).toHaveBeenCalledWith('a dog');
		expect(clearIncludeId).toHaveBeenCalled();
		expect(search.results.map((h) => h.media_id)).toEqual([1, 2]);
		expect(search.message).toEqual({ key: 'page.semantic.resultsCount', params: { count: 2 } });

		commands.semanticSearch.mockResolvedValueOnce([]);
		await search.search();
		expect(search.message).toEqual({ key: 'page.semantic.noResults' });
		commands.semanticSearch.mockRejectedValueOnce('Prepare the automatic tagging model to use semantic search');
		await search.search();
		expect(search.message).toEqual({ text: 'Prepare the automatic tagging model to use semantic search' });
		expect(search.searching).toBe(false);
	});

	it('stops without waiting, once, and cannot be closed while it works', async () => {
		const { search, commands } = setup([status({})]);
		await search.show();
		let answer!: (hits: SemanticHit[]) => void;
		commands.semanticSearch.mockImplementationOnce(() => new Promise((r) => (answer = r)));
		search.query = 'red';
		const running = search.search();
		search.close();
		expect(search.open).toBe(true);
		search.stop();
		search.stop();
		expect(commands.stopAutoTagScan).toHaveBeenCalledTimes(1);
		expect(search.stopping).toBe(true);
		answer([]);
		await running;
		expect(search.stopping).toBe(false);
		search.close();
		expect(search.open).toBe(false);
	});

	it('a stop the back end refuses says why and may be asked again', async () => {
		const { search, commands } = setup([status({})]);
		await search.show();
		commands.semanticSearch.mockImplementationOnce(() => new Promise(() => {}));
		commands.stopAutoTagScan.mockRejectedValueOnce('no scan to stop');
		search.query = 'red';
		void search.search();
		search.stop();
		await Promise.resolve();
		await Promise.resolve();
		expect(search.stopping).toBe(false);
		expect(search.message).toEqual({ text: 'no scan to stop' });
		search.stop();
		expect(commands.stopAutoTagScan).toHaveBeenCalledTimes(2);
	});

	it('closes when a result opens in the library, and keeps the message when it cannot', async () => {
		const { search, openResult } = setup([status({})]);
		await search.show();
		openResult.mockResolvedValueOnce({ key: 'page.msg.openSelected' });
		await search.openHit(hit(1));
		expect(search.open).toBe(true);
		expect(search.message).toEqual({ key: 'page.msg.openSelected' });
		await search.openHit(hit(2));
		expect(openResult).toHaveBeenLastCalledWith(hit(2));
		expect(search.open).toBe(false);
	});
});

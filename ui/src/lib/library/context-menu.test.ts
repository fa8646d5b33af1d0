// The item menu: every entry, in every state the table covers, is either disabled or
// carries out its action for the record the menu was opened with, ending in a message
// and never in an error; its disabling rules; and that an action replaces the status line.
import { describe, expect, it } from 'vitest';
import { CATALOGUE, lookup } from '$lib/i18n/catalogue';
import type { Message } from './library-state.svelte';
import {
	BUILT_CONTEXT_ACTIONS,
	contextMenuEntries,
	isBuilt,
	runContextAction,
	webSearchUrl,
	type ContextEntry,
	type ContextMenuRecord,
	type ContextMenuState
} from './context-menu';

const record = (over: Partial<ContextMenuRecord> = {}): ContextMenuRecord => ({
	id: 7,
	folderId: 3,
	filename: 'IMG 0001.jpg',
	selectedIds: [7],
	photoIds: [7],
	x: 10,
	y: 20,
	generation: 1,
	...over
});
const idle: ContextMenuState = { resettable: 0, resetRunning: false, removeDialogIdle: true };

// The records and states of the table: one photo, a video alone, a larger selection,
// an item without a folder, edits to reset, a removal running.
const CASES: [string, ContextMenuRecord, ContextMenuState][] = [
	['one photo', record(), idle],
	['one video', record({ photoIds: [] }), idle],
	['three selected', record({ selectedIds: [7, 8, 9], photoIds: [7, 9] }), idle],
	['no folder', record({ folderId: null }), idle],
	['edits to reset', record(), { ...idle, resettable: 2 }],
	['removal running', record(), { ...idle, removeDialogIdle: false }]
];

function entries(menu: ContextMenuRecord, s: ContextMenuState): ContextEntry[] {
	return contextMenuEntries(menu, s).filter((e): e is ContextEntry => e !== 'separator');
}

type Outcome = 'resolve' | 'reject';

function harness(outcome: Outcome) {
	const calls: string[] = [];
	let status: Message | null = { key: 'page.msg.pathCopyFailed', params: { error: 'an older failure' } };
	let mediaError: Message | null = { text: 'an older error' };
	const answer = <T>(name: string, value: T) => (...args: unknown[]) => {
		calls.push(`${name} ${JSON.stringify(args)}`);
		return outcome === 'resolve' ? Promise.resolve(value) : Promise.reject(`${name} refused`);
	};
	const deps = {
		commands: {
			openMedia: answer('open_media', null),
			openFolderInExplorer: answer('open_folder_in_explorer', null),
			showMediaProperties: answer('show_media_properties', null),
			managedMediaPath: answer('managed_media_path', '/photos/IMG 0001.jpg')
		},
		openUrl: answer('open_url', null),
		writeClipboard: async (text: Promise<string>) => {
			calls.push(`clipboard ${await text}`);
		},
		setStatus: (m: Message | null) => (status = m),
		setMediaError: (m: Message | null) => (mediaError = m),
		openViewer: (id: number, panel: boolean) => void calls.push(`viewer ${JSON.stringify([id, panel])}`),
		rotate: async (ids: number[], delta: number) => void calls.push(`rotate ${JSON.stringify([ids, delta])}`),
		resetEdits: () => void calls.push('reset dialog'),
		openRemove: (action: string, ids: number[]) => void calls.push(`remove dialog ${JSON.stringify([action, ids])}`)
	};
	return { deps, calls, status: () => status, mediaError: () => mediaError };
}

// The page's own actions (viewer, rotation, dialogs): what each entry starts; their own
// modules show their outcome.
const PAGE_ACTIONS: Partial<Record<(typeof BUILT_CONTEXT_ACTIONS)[number], (menu: ContextMenuRecord) => string>> = {
	view: (m) => `viewer [${m.id},false]`,
	info: (m) => `viewer [${m.id},true]`,
	'rotate-left': (m) => `rotate [${JSON.stringify(m.photoIds)},-90]`,
	'rotate-right': (m) => `rotate [${JSON.stringify(m.photoIds)},90]`,
	'reset-edits': () => 'reset dialog',
	remove: (m) => `remove dialog ["exclude",${JSON.stringify(m.selectedIds)}]`,
	trash: (m) => `remove dialog ["trash",${JSON.stringify(m.selectedIds)}]`
};

// What each built entry sends, and the message it leaves on success and on failure.
const EXPECTED: Partial<Record<(typeof BUILT_CONTEXT_ACTIONS)[number], { call: string; success: Message | null; failure: string }>> = {
	'open-default': { call: 'open_media [7]', success: null, failure: 'page.msg.openDefaultApp' },
	'open-folder': { call: 'open_folder_in_explorer [3,7]', success: null, failure: 'page.msg.openFolder' },
	'copy-path': { call: 'managed_media_path [7]', success: { key: 'page.msg.pathCopied' }, failure: 'page.msg.pathCopyFailed' },
	'web-search': { call: `open_url ["${webSearchUrl('IMG 0001.jpg')}"]`, success: null, failure: 'page.msg.findoraSearch' },
	properties: { call: 'show_media_properties [7]', success: null, failure: 'page.msg.propertiesFailed' }
};

describe('the item menu', () => {
	it('lists the entries in order, with separators', () => {
		expect(contextMenuEntries(record(), idle).map((e) => (e === 'separator' ? '-' : e.action))).toEqual([
			'view', 'open-default', 'open-folder', 'info', '-', 'rotate-left', 'rotate-right', 'reset-edits', 'copy-path', 'web-search', '-', 'remove', 'trash', '-', 'properties'
		]);
	});

	describe.each(CASES)('with %s', (_name, menu, s) => {
		it.each(entries(menu, s).map((e) => [e.action, e] as const))('%s is disabled or works', async (_action, entry) => {
			if (entry.disabled) return;
			expect(isBuilt(entry.action), `${entry.action} is enabled but the page has no action for it`).toBe(true);
			if (!isBuilt(entry.action)) return;
			const own = PAGE_ACTIONS[entry.action];
			if (own) {
				const h = harness('resolve');
				await expect(runContextAction(entry.action, menu, h.deps)).resolves.toBeUndefined();
				expect(h.calls).toEqual([own(menu)]);
				return;
			}
			const expected = EXPECTED[entry.action]!;
			for (const outcome of ['resolve', 'reject'] as const) {
				const h = harness(outcome);
				await expect(runContextAction(entry.action, menu, h.deps)).resolves.toBeUndefined();
				expect(h.calls[0]).toBe(expected.call);
				if (entry.action === 'properties') {
					// Its failure is shown as the dismissible media error, not in the status line.
					expect(h.status()).toBeNull();
					expect(h.mediaError()).toEqual(outcome === 'resolve' ? null : { key: expected.failure, params: { error: 'show_media_properties refused' } });
				} else if (outcome === 'resolve') {
					expect(h.status()).toEqual(expected.success);
				} else {
					const status = h.status() as { key: string; params: { error: string } };
					expect(status.key).toBe(expected.failure);
					expect(status.params.error).toMatch(/refused$/);
				}
			}
		});
	});

	it('copies the path the back end names for the item', async () => {
		const h = harness('resolve');
		await runContextAction('copy-path', record(), h.deps);
		expect(h.calls).toEqual(['managed_media_path [7]', 'clipboard /photos/IMG 0001.jpg']);
	});

	it('searches the web for the file name as the query q', () => {
		const url = new URL(webSearchUrl('IMG 0001 & co.jpg'));
		expect(url.protocol).toBe('https:');
		expect(url.searchParams.get('q')).toBe('IMG 0001 & co.jpg');
	});

	it.each(['en', 'ja'] as const)('names the site it opens in its label and its failure (%s)', (locale) => {
		const site = new URL(webSearchUrl('x')).hostname.split('.').at(-2)!;
		const t = (key: string) => lookup(CATALOGUE[locale], key, { error: 'e' }, locale);
		for (const text of [t('page.searchFindora'), t('page.msg.findoraSearch')]) {
			expect(text.toLowerCase()).toContain(site);
		}
	});

	it.each([
		['open-folder', record({ folderId: null }), idle, true],
		['open-folder', record(), idle, false],
		['copy-path', record({ selectedIds: [7, 8] }), idle, true],
		['web-search', record({ selectedIds: [7, 8] }), idle, true],
		['copy-path', record(), idle, false],
		['properties', record(), idle, false],
		['open-default', record({ photoIds: [] }), idle, false]
	] as const)('%s for %o with %o is disabled: %s', (action, menu, s, disabled) => {
		expect(entries(menu, s).find((e) => e.action === action)?.disabled).toBe(disabled);
	});

	it.each(['remove', 'trash', 'reset-edits'] as const)('%s is disabled when this build lacks its command', (action) => {
		const lacking = { ...idle, resettable: 2, available: (a: string) => a !== action };
		expect(entries(record(), lacking).find((e) => e.action === action)?.disabled).toBe(true);
		expect(entries(record(), { ...lacking, available: () => true }).find((e) => e.action === action)?.disabled).toBe(false);
	});

	it.each([
		['rotate-left', record({ photoIds: [] }), idle, true],
		['rotate-right', record({ photoIds: [] }), idle, true],
		['reset-edits', record(), idle, true],
		['reset-edits', record(), { ...idle, resettable: 1, resetRunning: true }, true],
		['remove', record(), { ...idle, removeDialogIdle: false }, true],
		['view', record({ photoIds: [] }), idle, false],
		['info', record(), idle, false]
	] as const)('%s for %o with %o is disabled: %s (page actions)', (action, menu, s, disabled) => {
		expect(entries(menu, s).find((e) => e.action === action)?.disabled).toBe(disabled);
	});

	it('removal opens the dialog for the whole selection the menu was opened with', async () => {
		const h = harness('resolve');
		await runContextAction('trash', record({ selectedIds: [7, 8, 9] }), h.deps);
		expect(h.calls).toEqual(['remove dialog ["trash",[7,8,9]]']);
	});

	it('marks the entry that deletes the original file as dangerous', () => {
		expect(entries(record(), idle).filter((e) => e.danger).map((e) => e.action)).toEqual(['trash']);
	});
});

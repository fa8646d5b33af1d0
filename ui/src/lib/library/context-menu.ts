// The menu of a right-clicked item: the record it was opened for, its entries in order
// with the rules that disable them, and what each entry does. An entry whose action the
// page does not have, or whose command this build lacks, is disabled, so no entry can be
// chosen that does nothing or fails by itself.
import type { Commands } from '$lib/commands';
import { errorText } from '$lib/i18n/format';
import type { Message } from './library-state.svelte';

export interface ContextMenuRecord {
	id: number;
	folderId: number | null;
	filename: string;
	selectedIds: number[];
	photoIds: number[];
	x: number;
	y: number;
	generation: number;
}

export type ContextAction =
	| 'view'
	| 'open-default'
	| 'open-folder'
	| 'info'
	| 'rotate-left'
	| 'rotate-right'
	| 'reset-edits'
	| 'copy-path'
	| 'web-search'
	| 'remove'
	| 'trash'
	| 'properties';

// The entries whose action the page carries out.
export const BUILT_CONTEXT_ACTIONS = [
	'view',
	'open-default',
	'open-folder',
	'info',
	'rotate-left',
	'rotate-right',
	'reset-edits',
	'copy-path',
	'web-search',
	'remove',
	'trash',
	'properties'
] as const satisfies readonly ContextAction[];
export type BuiltContextAction = (typeof BUILT_CONTEXT_ACTIONS)[number];

export function isBuilt(action: ContextAction): action is BuiltContextAction {
	return (BUILT_CONTEXT_ACTIONS as readonly ContextAction[]).includes(action);
}

// What the rules read besides the record.
export interface ContextMenuState {
	resettable: number;
	resetRunning: boolean;
	removeDialogIdle: boolean;
	// Whether this build offers the command the action needs (all, when not given).
	available?: (action: ContextAction) => boolean;
}

export interface ContextEntry {
	action: ContextAction;
	key: string;
	disabled: boolean;
	danger?: boolean;
}

export type ContextMenuItem = ContextEntry | 'separator';

export function contextMenuEntries(menu: ContextMenuRecord, s: ContextMenuState): ContextMenuItem[] {
	const single = menu.selectedIds.length === 1;
	const noPhoto = menu.photoIds.length === 0;
	const entry = (action: ContextAction, key: string, rule: boolean, danger = false): ContextEntry => ({
		action,
		key,
		disabled: rule || !isBuilt(action) || !(s.available?.(action) ?? true),
		...(danger ? { danger } : {})
	});
	return [
		entry('view', 'page.contextViewEdit', false),
		entry('open-default', 'page.openDefaultApp', false),
		entry('open-folder', 'page.contextOpenFolder', menu.folderId === null),
		entry('info', 'page.photoInfo', false),
		'separator',
		entry('rotate-left', 'page.rotateLeftSelection', noPhoto),
		entry('rotate-right', 'page.rotateRightSelection', noPhoto),
		entry('reset-edits', 'page.resetEdits', s.resettable === 0 || s.resetRunning),
		entry('copy-path', 'page.contextCopyPath', !single),
		entry('web-search', 'page.searchFindora', !single),
		'separator',
		entry('remove', 'page.contextRemoveFromLibrary', !s.removeDialogIdle),
		entry('trash', 'page.contextTrashOriginal', !s.removeDialogIdle, true),
		'separator',
		entry('properties', 'page.contextProperties', false)
	];
}

// The web search page for a file name: a search site that takes the text as `q`.
export const WEB_SEARCH = 'https://duckduckgo.com/';

export function webSearchUrl(filename: string): string {
	return `${WEB_SEARCH}?${new URLSearchParams({ q: filename })}`;
}

export interface ContextActionDeps {
	commands: Pick<Commands, 'openMedia' | 'openFolderInExplorer' | 'showMediaProperties' | 'managedMediaPath'>;
	openUrl: (url: string) => Promise<unknown>;
	// Writes the text that the promise gives, keeping the click's permission to write.
	writeClipboard: (text: Promise<string>) => Promise<void>;
	setStatus: (message: Message | null) => void;
	// The dismissible alert of a failed action (Properties).
	setMediaError: (message: Message | null) => void;
	// The page's own actions: the viewer (with the information panel or not), rotation of
	// the selected photos, the reset and remove dialogs for the selection.
	openViewer: (id: number, panel: boolean) => void;
	rotate: (ids: number[], delta: number) => Promise<void>;
	resetEdits: () => void;
	// Opens the remove dialog for the ids with the action chosen first.
	openRemove: (action: 'exclude' | 'trash', ids: number[]) => void;
}

// Carries out an entry for the record the menu was opened with (the menu itself has
// closed by then). Every outcome is a message; nothing is thrown. The action replaces
// the status line: an older message does not stay beside this one's outcome.
export async function runContextAction(action: BuiltContextAction, menu: ContextMenuRecord, d: ContextActionDeps): Promise<void> {
	d.setStatus(null);
	const failed = (key: string) => (e: unknown) => d.setStatus({ key, params: { error: errorText(e) } });
	const done = () => {};
	switch (action) {
		case 'open-default':
			await d.commands.openMedia(menu.id).then(done, failed('page.msg.openDefaultApp'));
			return;
		case 'open-folder':
			if (menu.folderId === null) d.setStatus({ key: 'page.msg.contextItemUnavailable' });
			else await d.commands.openFolderInExplorer(menu.folderId, menu.id).then(done, failed('page.msg.openFolder'));
			return;
		case 'copy-path':
			await d.writeClipboard(d.commands.managedMediaPath(menu.id)).then(() => d.setStatus({ key: 'page.msg.pathCopied' }), failed('page.msg.pathCopyFailed'));
			return;
		case 'web-search':
			await d.openUrl(webSearchUrl(menu.filename)).then(done, failed('page.msg.findoraSearch'));
			return;
		case 'view':
		case 'info':
			d.openViewer(menu.id, action === 'info');
			return;
		case 'rotate-left':
		case 'rotate-right':
			await d.rotate(menu.photoIds, action === 'rotate-left' ? -90 : 90);
			return;
		case 'reset-edits':
			d.resetEdits();
			return;
		case 'remove':
		case 'trash':
			d.openRemove(action === 'trash' ? 'trash' : 'exclude', menu.selectedIds);
			return;
		case 'properties':
			d.setMediaError(null);
			await d.commands.showMediaProperties(menu.id).then(done, (e) => d.setMediaError({ key: 'page.msg.propertiesFailed', params: { error: errorText(e) } }));
			return;
	}
}

// Removal from the page (Delete, Shift+Delete, the Edit menu, the item menu, the tray):
// the confirmation dialog's state, the command, and what the page forgets of the items
// the back end reports removed. Only completed ids leave the selection; a failure leaves
// everything as it was.
import type { Id, RemoveAction } from '$lib/backend-types';
import type { Commands } from '$lib/commands';
import { errorText } from '$lib/i18n/format';
import type { LibraryState, Message } from '$lib/library/library-state.svelte';
import type { Focusable } from './settings-dialog.svelte';

type RemoveLibrary = Pick<LibraryState, 'ids' | 'selection' | 'thumbs' | 'captions' | 'throttle' | 'viewerIndex' | 'statusMessage' | 'recomputeSelection' | 'fetchBoth'>;

export interface RemoveDialogDeps {
	lib: RemoveLibrary;
	commands: Pick<Commands, 'removeMediaItems'>;
	// Shutting down, exporting, resetting edits or the duplicate review working.
	blocked: () => boolean;
	focused: () => Focusable | null;
	closeItemMenu: () => void;
	// The item shown in the viewer was removed.
	closeViewer: () => void;
}

export type RemoveState = 'idle' | 'confirming' | 'running';

// The status message after a removal: the count done, with the first failure's reason;
// with nothing done, that reason alone (a back-end text).
export function removalMessage(action: RemoveAction, completed: number, failures: readonly { message: string }[]): Message | null {
	const reason = String(failures[0]?.message ?? '');
	if (completed === 0) return failures.length > 0 ? { key: '', text: reason } : null;
	const done: Message = { key: action === 'trash' ? 'page.msg.movedToTrash' : 'page.msg.removedFromLibrary', params: { count: completed } };
	return failures.length > 0 ? { ...done, append: { key: 'page.msg.removePartialFailed', params: { failed: failures.length, reason } } } : done;
}

export class RemoveDialog {
	state = $state<RemoveState>('idle');
	action = $state<RemoveAction>('exclude');
	ids = $state.raw<Id[]>([]);
	#returnFocus: Focusable | null = null;

	constructor(private readonly d: RemoveDialogDeps) {}

	get idle(): boolean {
		return this.state === 'idle';
	}

	open(action: RemoveAction, ids?: readonly Id[]): void {
		if (this.state !== 'idle' || this.d.blocked()) return;
		const chosen = (ids ?? [...this.d.lib.selection.ids]).filter((id) => id > 0);
		if (chosen.length === 0) return;
		this.d.closeItemMenu();
		this.action = action;
		this.ids = chosen;
		this.#returnFocus = this.d.focused();
		this.state = 'confirming';
	}

	choose(action: RemoveAction): void {
		if (this.state === 'confirming') this.action = action;
	}

	cancel(): void {
		if (this.state === 'running') return;
		this.#end();
	}

	#end(): void {
		this.state = 'idle';
		this.ids = [];
		const focus = this.#returnFocus;
		this.#returnFocus = null;
		if (focus?.isConnected) focus.focus();
	}

	async confirm(): Promise<void> {
		if (this.state !== 'confirming' || this.ids.length === 0) return;
		const { lib } = this.d;
		const action = this.action;
		this.state = 'running';
		let ended = false;
		try {
			const reply = await this.d.commands.removeMediaItems(action, this.ids);
			lib.throttle.cancelAndRestartWindow();
			const completed = (Array.isArray(reply?.completed) ? reply.completed : []).filter((id): id is Id => typeof id === 'number');
			const failures = Array.isArray(reply?.failed) ? reply.failed : [];
			const viewed = lib.viewerIndex >= 0 ? lib.ids[lib.viewerIndex] : undefined;
			for (const id of completed) {
				lib.selection.ids.delete(id);
				lib.selection.starred.delete(id);
				lib.thumbs.edited.delete(id);
				lib.thumbs.viewerEdited.delete(id);
				lib.thumbs.failed.delete(id);
			}
			lib.captions.invalidate(completed);
			if (viewed !== undefined && completed.includes(viewed)) this.d.closeViewer();
			lib.recomputeSelection();
			lib.statusMessage = removalMessage(action, completed.length, failures);
			ended = true;
			this.#end();
			if (completed.length > 0) {
				const viewerId = lib.viewerIndex >= 0 ? lib.ids[lib.viewerIndex] : null;
				await lib.fetchBoth({ keepViewer: true, viewerId });
			}
		} catch (e) {
			lib.statusMessage = { key: 'page.msg.removeFailed', params: { error: errorText(e) } };
			if (!ended) this.#end();
		}
	}
}

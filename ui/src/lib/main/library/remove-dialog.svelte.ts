// The remove dialog of the main page: which items it is for, the chosen action (exclude from
// the library, or move the original files to the Trash), the confirmation, and what the page
// does with the reply: the removed ids leave the selection and the page's caches, the status
// line says what was done (and the first failure's reason), and the grid and timeline are
// fetched again when anything was removed.
import type { RemoveAction, RemoveReply } from '$lib/backend-types';
import type { Commands } from '$lib/commands';
import { errorText } from '$lib/i18n/format';
import type { LibraryState, Message } from '$lib/library/library-state.svelte';
import { focusControl } from '$lib/focus-by-input';

export type RemovePhase = 'idle' | 'confirming' | 'running';

type RemovalLibrary = Pick<
	LibraryState,
	'selection' | 'thumbs' | 'captions' | 'statusMessage' | 'throttle' | 'fetchBoth' | 'recomputeSelection' | 'selectionTick'
>;

export interface RemoveDialogDeps {
	lib: RemovalLibrary;
	commands: Pick<Commands, 'removeMediaItems'>;
	// Shutting down, exporting, resetting edits or the duplicate review working: no dialog opens.
	blocked: () => boolean;
	// The item the viewer shows (null when it is closed), and closing the viewer when that
	// item was removed.
	viewedId?: () => number | null;
	closeViewer?: () => void;
}

interface FocusTarget {
	focus(): void;
}

// The status line after a reply. A failure's message is the back end's own translated text:
// it travels as a key the catalogue does not hold, which the catalogue gives back unchanged.
export function removalMessage(reply: RemoveReply, action: RemoveAction): Message | null {
	const done = reply.completed.length;
	const first = reply.failed[0]?.message;
	if (done === 0) return first !== undefined ? { key: first } : null;
	const message: Message = { key: action === 'trash' ? 'page.msg.movedToTrash' : 'page.msg.removedFromLibrary', params: { count: done } };
	if (first === undefined) return message;
	return { ...message, then: { key: 'page.msg.removePartialFailed', params: { failed: reply.failed.length, reason: first } } };
}

// The removed ids leave every set the page keeps by id.
export function forgetRemoved(lib: RemovalLibrary, ids: readonly number[]): void {
	if (ids.length === 0) return;
	for (const id of ids) {
		lib.selection.ids.delete(id);
		lib.selection.starred.delete(id);
		lib.thumbs.edited.delete(id);
		lib.thumbs.viewerEdited.delete(id);
		lib.thumbs.failed.delete(id);
	}
	lib.captions.invalidate(ids);
	lib.recomputeSelection();
	lib.selectionTick += 1;
}

export class RemoveDialog {
	phase = $state<RemovePhase>('idle');
	action = $state<RemoveAction>('exclude');
	ids = $state.raw<number[]>([]);
	#returnFocus: FocusTarget | null = null;

	constructor(private readonly d: RemoveDialogDeps) {}

	get open(): boolean {
		return this.phase !== 'idle';
	}

	// The given ids, or the selection; only ids above 0 count. Nothing opens without any.
	show(action: RemoveAction, ids?: readonly number[], returnFocus: FocusTarget | null = null): boolean {
		if (this.phase !== 'idle' || this.d.blocked()) return false;
		const chosen = (ids ?? [...this.d.lib.selection.ids]).filter((id) => id > 0);
		if (chosen.length === 0) return false;
		this.action = action;
		this.ids = chosen;
		this.#returnFocus = returnFocus;
		this.phase = 'confirming';
		return true;
	}

	choose(action: RemoveAction): void {
		if (this.phase === 'confirming') this.action = action;
	}

	cancel(): void {
		if (this.phase === 'confirming') this.#finish();
	}

	#finish(): void {
		this.phase = 'idle';
		this.ids = [];
		const focus = this.#returnFocus;
		this.#returnFocus = null;
		focusControl(focus);
	}

	async confirm(): Promise<void> {
		if (this.phase !== 'confirming' || this.ids.length === 0) return;
		const { lib } = this.d;
		const action = this.action;
		this.phase = 'running';
		let finished = false;
		try {
			const reply = await this.d.commands.removeMediaItems(action, this.ids);
			lib.throttle.cancelAndRestartWindow();
			const viewed = this.d.viewedId?.() ?? null;
			forgetRemoved(lib, reply.completed);
			if (viewed !== null && reply.completed.includes(viewed)) this.d.closeViewer?.();
			lib.statusMessage = removalMessage(reply, action);
			this.#finish();
			finished = true;
			if (reply.completed.length === 0) return;
			// The viewer stays on its item while the grid is fetched again.
			const viewerId = this.d.viewedId?.() ?? null;
			await (viewerId !== null ? lib.fetchBoth({ keepViewer: true, viewerId }) : lib.fetchBoth());
		} catch (e) {
			lib.statusMessage = { key: 'page.msg.removeFailed', params: { error: errorText(e) } };
			if (!finished) this.#finish();
		}
	}
}

// The orderly shutdown as the page shows it: its phase and message (from events, and
// from one query after the page subscribed, which an event sent meanwhile overrides),
// and the text of a failed retry of the window's close.
import type { ShutdownStatus } from '$lib/backend-types';
import type { Commands } from '$lib/commands';
import { errorText } from '$lib/i18n/format';
import { StatusSlot } from '$lib/library/status-slot';
import type { WindowHandle } from '$lib/window-controls';

export class ShutdownState {
	status = $state<ShutdownStatus>({ phase: 'idle', message: null });
	retryMessage = $state<string | null>(null);
	readonly shuttingDown = $derived(this.status.phase !== 'idle');
	readonly #slot: StatusSlot<ShutdownStatus>;

	// `changed` runs after every new status (the pause poll stops during a shutdown).
	constructor(changed: () => void) {
		this.#slot = new StatusSlot<ShutdownStatus>((status) => {
			this.status = status;
			changed();
		});
	}

	// An event.
	progress(status: ShutdownStatus): void {
		this.#slot.set(status);
	}

	// Once subscribed: the status of a shutdown that started before, unless an event came first.
	async query(commands: Pick<Commands, 'shutdownStatus'>): Promise<void> {
		const ticket = this.#slot.ticket();
		await commands.shutdownStatus().then((s) => this.#slot.setIfUnchanged(ticket, s), () => {});
	}

	// The dialog's retry asks the window to close again.
	retry(window: Pick<WindowHandle, 'close'> | null): void {
		window?.close().catch((e) => (this.retryMessage = errorText(e)));
	}
}

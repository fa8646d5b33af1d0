// The orderly shutdown as the page shows it: its phase and message (from events, and
// from one query after the page subscribed, which an event sent meanwhile overrides),
// the text of a failed retry of the window's close, and the program's end as a browser
// tab meets it (the window closes by itself; a tab stays and loses its line to the
// program, and then stops asking it anything).
import type { ShutdownStatus } from '$lib/backend-types';
import type { Commands } from '$lib/commands';
import { errorText } from '$lib/i18n/format';
import { StatusSlot } from '$lib/library/status-slot';
import type { WindowHandle } from '$lib/window-controls';
import { logFailure } from '$lib/quiet-failure';

export class ShutdownState {
	status = $state<ShutdownStatus>({ phase: 'idle', message: null });
	retryMessage = $state<string | null>(null);
	ended = $state(false);
	readonly shuttingDown = $derived(this.status.phase !== 'idle');
	readonly #slot: StatusSlot<ShutdownStatus>;

	// `changed` runs after every new status (the pause poll stops during a shutdown);
	// `onended` once the program has ended.
	constructor(
		changed: () => void,
		private readonly onended: () => void = () => {}
	) {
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
		await commands.shutdownStatus().then((s) => this.#slot.setIfUnchanged(ticket, s), logFailure('shutdown_status'));
	}

	// The line to the program broke: during a shutdown that is the program's end.
	connectionLost(): void {
		if (!this.shuttingDown || this.ended) return;
		this.ended = true;
		this.onended();
	}

	// The dialog's retry asks the window to close again.
	retry(window: Pick<WindowHandle, 'close'> | null): void {
		window?.close().catch((e) => (this.retryMessage = errorText(e)));
	}
}

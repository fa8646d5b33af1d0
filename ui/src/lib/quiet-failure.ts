// Failures the page keeps off the screen on purpose: a poll that keeps its last state and
// tries again, a hint to the back end that changes nothing the user asked for, the tab's
// storage, a picture fetched ahead of need. They still leave a line in the console that
// says what failed and why.
import { errorText } from './i18n/format';

export function logFailure(what: string): (e: unknown) => void {
	return (e) => console.warn(`${what} failed: ${errorText(e)}`);
}

// A command whose owner is not part of this build answers one fixed text naming the
// command. The page shows its own catalogue text in its place, never the raw answer.
import { errorText } from './i18n/format';

const NOT_IN_BUILD = /^`[a-z_]+` is not available in this build$/;

export function notInBuild(e: unknown): boolean {
	return NOT_IN_BUILD.test(errorText(e));
}

// The failure as the user reads it.
export function shownError(e: unknown, translate: (key: string) => string): string {
	return notInBuild(e) ? translate('common.notInBuild') : errorText(e);
}

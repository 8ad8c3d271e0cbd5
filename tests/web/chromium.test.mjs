// The page in headless Chromium (page-suite.mjs).

import { browsers } from './browsers.mjs';
import { pageTests } from './page-suite.mjs';

pageTests(browsers.chromium);

export interface Contact {
  name: string;
  role: string;
  company: string;
  email: string;
  phone: string;
  context: string;
}
export interface Task {
  title: string;
  owner: string;
  due: string;
}
export interface DealSignal {
  summary: string;
  value: string;
  stage: string;
}

export interface Extraction {
  contacts: Contact[];
  tasks: Task[];
  deal_signals: DealSignal[];
}

export interface QuoteResult {
  text: string;
  url: string;
}

export interface ExtractionState {
  extraction: Extraction | null;
  extracting: boolean;
  sendingToCrm: boolean;
  sendResult: string;
  draftingDeal: DealSignal | null;
  quoteResult: QuoteResult | null;
}

export function initialExtractionState(): ExtractionState {
  return {
    extraction: null,
    extracting: false,
    sendingToCrm: false,
    sendResult: "",
    draftingDeal: null,
    quoteResult: null,
  };
}

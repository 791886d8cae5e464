var libValue = 41;
